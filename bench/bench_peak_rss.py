"""Peak memory (VmHWM of a fresh process; the dump's maximum resident set from its
resource usage) of showing every frame of the long layer (240 entries at
1920 x 1080) and of `vorlen-dump` on the long project. Iteration uses layer.frames()
or `for rgba in layer` when the module has them, else cache_layer + get_frame."""

import subprocess

import common
import data
from common import DUMP, MB, ratio_row


def measure(manifest):
    entries = manifest["layers"][0]["entries"]
    it = common.probe("iterate", manifest["path"], entries)
    if it["frames"] != entries:
        raise RuntimeError(f"iteration showed {it['frames']} frames of {entries}")
    out = common.scratch_dir("long-dump")
    status, seconds, peak = common.run_measured([str(DUMP), "-o", str(out), manifest["path"]],
                                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if status != 0:
        raise RuntimeError(f"vorlen-dump exited with {status}")
    files, _ = common.pngs(out)
    common.scratch_dir("long-dump").rmdir()
    return {"iter_mb": it["peak"] / MB, "base_mb": it["base"] / MB, "dump_mb": peak / MB, "dump_s": seconds,
            "files": files, "mode": it["mode"]}


def run(runs):
    manifest = data.ensure("long")
    med, spread = common.median_runs(runs, lambda: measure(manifest))
    return [
        ratio_row("6 peak RSS", "long", "iterate every frame", med["iter_mb"], spread["iter_mb"], 600, unit=" MB",
                  detail=f"by {med['mode']}; {med['base_mb']:.0f} MB before opening"),
        ratio_row("6 peak RSS", "long", "vorlen-dump", med["dump_mb"], spread["dump_mb"], 600, unit=" MB",
                  detail=f"{med['files']} frames in {med['dump_s']:.1f} s"),
    ]


if __name__ == "__main__":
    common.main_for(run, __doc__)

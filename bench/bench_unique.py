"""Each drawing once (`vorlen-dump --unique`) against the plain dump of every position
(`vorlen-dump`), on a scene of loops, holds and ping-pong, in the same run: the files,
the bytes and the seconds of the whole command, each as --unique over the plain
dump's. The files' floor is the layers' stored frames over their entries: --unique
writes at most one file per stored frame shown."""

import subprocess
import time

import common
import data
from common import DUMP, ratio_row


def dump(path, out, *options):
    start = time.perf_counter()
    done = subprocess.run([str(DUMP), *options, "-o", str(out), path], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        raise RuntimeError(f"vorlen-dump failed: {done.stderr.decode(errors='replace')}")
    # The pictures and sheets written; not the run's record and lock beside them.
    files = [p for p in out.rglob("*") if p.is_file() and not p.name.startswith(".vorlen-dump.")]
    return len(files), sum(p.stat().st_size for p in files), elapsed


def measure(manifest):
    plain = dump(manifest["path"], common.scratch_dir("plain"))
    unique = dump(manifest["path"], common.scratch_dir("unique"), "--unique")
    return {"files": unique[0] / plain[0], "bytes": unique[1] / plain[1], "seconds": unique[2] / plain[2],
            "p_files": plain[0], "u_files": unique[0], "p_mb": plain[1] / 1e6, "u_mb": unique[1] / 1e6,
            "p_s": plain[2], "u_s": unique[2]}


def run(runs):
    manifest = data.ensure("held")
    stored = sum(r["stored"] for r in manifest["layers"])
    entries = sum(r["entries"] for r in manifest["layers"])
    med, spread = common.median_runs(runs, lambda: measure(manifest))
    rows = [
        ratio_row("unique", "held", "files / plain's", med["files"], spread["files"], (stored + 2) / entries,
                  detail=f"--unique {med['u_files']:.0f} (2 sheets), plain {med['p_files']:.0f}; "
                         f"{stored} stored frames in {entries} entries"),
        ratio_row("unique", "held", "bytes / plain's", med["bytes"], spread["bytes"], (stored + 2) / entries,
                  detail=f"--unique {med['u_mb']:.2f} MB, plain {med['p_mb']:.2f} MB"),
        ratio_row("unique", "held", "seconds / plain's", med["seconds"], spread["seconds"], 0.5,
                  detail=f"--unique {med['u_s']:.2f} s, plain {med['p_s']:.2f} s"),
    ]
    for folder in ("plain", "unique"):
        common.scratch_dir(folder).rmdir()
    return rows


if __name__ == "__main__":
    common.main_for(run, __doc__)

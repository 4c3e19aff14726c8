"""Batch export: 40 small projects (one cut off in the middle of a frame chunk list)
written with `vorlen-dump --jobs 2 -o OUT paths...` against `--jobs 1`: the time
ratio, and whether both runs wrote the same files with the same bytes. Skipped when
the tool has no --jobs option."""

import subprocess

import common
import data
from common import DUMP, Row, ratio_row


def has_jobs():
    done = subprocess.run([str(DUMP), "--help"], capture_output=True, text=True)
    return "--jobs" in done.stdout + done.stderr


def export(paths, jobs):
    out = common.scratch_dir(f"batch-jobs{jobs}")
    status, seconds, _ = common.run_measured([str(DUMP), "--jobs", str(jobs), "-o", str(out), *paths],
                                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return status, seconds, out


def compare(first, second):
    a, b = common.tree_files(first), common.tree_files(second)
    if a.keys() != b.keys():
        only = sorted(a.keys() ^ b.keys())
        return f"different files, e.g. {only[0]}"
    for name in a:
        if a[name] != b[name]:
            return f"{name} differs"
    return f"identical ({len(a)} files)"


def measure(paths):
    status1, one, out1 = export(paths, 1)
    status2, two, out2 = export(paths, 2)
    same = compare(out1, out2)
    for out in (out1, out2):
        common.scratch_dir(out.name).rmdir()
    return {"ratio": two / one, "one_s": one, "two_s": two, "same": same, "status": f"{status1}/{status2}"}


def run(runs):
    if not has_jobs():
        return [Row("7 batch", "40 small", "jobs 2 / jobs 1", "skipped", "<= 0.65x", "",
                    "vorlen-dump has no --jobs option")]
    manifest = data.ensure("batch")
    med, spread = common.median_runs(runs, lambda: measure(manifest["files"]))
    same = med["same"].startswith("identical") and " / " not in med["same"]
    return [
        ratio_row("7 batch", "40 small", "time jobs 2 / jobs 1", med["ratio"], spread["ratio"], 0.65,
                  detail=f"jobs 1 {med['one_s']:.1f} s, jobs 2 {med['two_s']:.1f} s, exit {med['status']}"),
        Row("7 batch", "40 small", "outputs jobs 2 vs jobs 1", "identical" if same else "DIFFERENT", "identical",
            "yes" if same else "NO", med["same"]),
    ]


if __name__ == "__main__":
    common.main_for(run, __doc__)

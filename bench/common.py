"""Shared pieces of the benchmarks: paths, the built module on sys.path, process
memory figures, child processes, medians and the result table."""

import argparse
import ctypes
import json
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path
from typing import NamedTuple

ROOT = Path(__file__).resolve().parents[1]
BUILD = Path(os.environ.get("VORLEN_BENCH_BUILD", ROOT / "build" / "bench"))
DATA = Path(os.environ.get("VORLEN_BENCH_DATA", ROOT / "build" / "bench-data"))
SCRATCH = ROOT / "build" / "bench-scratch"
DUMP = BUILD / "bin" / "vorlen-dump"

for path in (ROOT / "bench", ROOT / "writer", BUILD / "python"):
    if str(path) not in sys.path:
        sys.path.insert(0, str(path))

MB = 1024 * 1024

# Every frame-sized block (the reader's and numpy's alike) gets new pages from the
# system and gives them back when freed: a fixed allocation threshold keeps glibc from
# raising it on the first free and then serving frames from memory an earlier run
# left behind, which made floors and reads swing between runs.
M_MMAP_THRESHOLD = -3
ctypes.CDLL(None).mallopt(M_MMAP_THRESHOLD, 1 << 20)

# Frame-sized memory is asked for on huge pages by the reader (frames written whole) and
# by numpy (its large arrays, by default): floors and frames alike. An environment that
# turns numpy's off (NUMPY_MADVISE_HUGEPAGE=0) would make the floors slower than the
# reader's own frames, so it is set back here.
os.environ.pop("NUMPY_MADVISE_HUGEPAGE", None)


def _numpy_huge_pages():
    import numpy

    core = getattr(numpy, "_core", None) or numpy.core
    setter = getattr(core.multiarray, "_set_madvise_hugepage", None)
    if setter is not None:
        setter(True)


_numpy_huge_pages()


def quiet_native_stdout():
    """Sends what the native code writes to standard output (progress and diagnostic
    lines) to /dev/null; Python's own output keeps going to the real standard output."""
    sys.stdout.flush()
    saved = os.dup(1)
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    os.close(devnull)
    sys.stdout = open(saved, "w", buffering=1)


def proc_status():
    """This process's memory figures from /proc/self/status, in bytes:
    VmRSS, VmHWM, RssAnon, RssFile."""
    out = {}
    with open("/proc/self/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM", "RssAnon", "RssFile"):
                out[key] = int(rest.split()[0]) * 1024
    return out


def probe(task, *args):
    """Runs bench/probe.py TASK ARGS in a fresh interpreter and returns its JSON result."""
    cmd = [sys.executable, str(ROOT / "bench" / "probe.py"), task, *map(str, args)]
    done = subprocess.run(cmd, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"probe {task} failed ({done.returncode}): {done.stderr.strip()[-2000:]}")
    return json.loads(done.stdout.strip().splitlines()[-1])


# Starts a command from a bare interpreter and reports its exit status, wall time and
# peak RSS. A child exec'd straight from this process would count this process's own
# peak as its own (Linux keeps the high-water mark of the memory it replaces at exec),
# so the command is started from a small one instead.
_SPAWN = """
import json, os, subprocess, sys, time
figures = os.fdopen(int(sys.argv[1]), "w")
start = time.perf_counter()
proc = subprocess.Popen(sys.argv[2:])
_, status, usage = os.wait4(proc.pid, 0)
elapsed = time.perf_counter() - start
figures.write(json.dumps([os.waitstatus_to_exitcode(status), elapsed, usage.ru_maxrss * 1024]))
"""


def run_measured(cmd, stdout=None, stderr=None):
    """Runs cmd to its end; returns (exit status, wall seconds, peak RSS in bytes)
    from the command's own resource usage."""
    r, w = os.pipe()
    with os.fdopen(r) as figures:
        proc = subprocess.Popen([sys.executable, "-S", "-c", _SPAWN, str(w), *map(str, cmd)],
                                stdout=stdout, stderr=stderr, pass_fds=(w,))
        os.close(w)
        _, err = proc.communicate()
        line = figures.read()
    if proc.returncode != 0 or not line:
        raise RuntimeError(f"measuring {cmd[0]} failed: {err}")
    status, elapsed, peak = json.loads(line)
    return status, elapsed, peak


def scratch_dir(name):
    """An empty folder under build/bench-scratch."""
    path = SCRATCH / name
    shutil.rmtree(path, ignore_errors=True)
    path.mkdir(parents=True)
    return path


def tree_files(root):
    """{relative path: bytes} of the files under root."""
    root = Path(root)
    return {str(p.relative_to(root)): p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}


def pngs(root):
    """(count, total bytes) of the PNG files under root."""
    files = list(Path(root).rglob("*.png"))
    return len(files), sum(p.stat().st_size for p in files)


def median(values):
    return statistics.median(values)


def median_runs(runs, measure):
    """Calls measure() `runs` times (each returns a dict of figures) and returns
    ({figure: median}, {figure: (min, max)}). A figure that is not a number is kept
    as it is when every run gave the same, else as the distinct values joined by " / "."""
    results = [measure() for _ in range(runs)]
    keys = results[0].keys()
    med = {k: median([r[k] for r in results]) for k in keys if isinstance(results[0][k], (int, float))}
    spread = {k: (min(r[k] for r in results), max(r[k] for r in results)) for k in med}
    for k in keys:
        if k not in med:
            med[k] = " / ".join(dict.fromkeys(str(r[k]) for r in results))
    return med, spread


class Row(NamedTuple):
    benchmark: str
    project: str
    figure: str
    value: str
    target: str = "-"
    met: str = ""
    detail: str = ""


def ratio_row(benchmark, project, figure, value, spread=None, limit=None, above=False, unit="x", detail=""):
    """A row for a ratio (or another number with `unit`); `limit` is the target
    (value <= limit, or value >= limit when `above`)."""
    text = f"{value:.3g}{unit}" if unit == "x" else f"{value:.1f}{unit}"
    if spread is not None and spread[0] != spread[1]:
        lo, hi = spread
        text += f" [{lo:.3g}-{hi:.3g}]" if unit == "x" else f" [{lo:.1f}-{hi:.1f}]"
    if limit is None:
        return Row(benchmark, project, figure, text, "-", "", detail)
    shown = f"{limit:g}{unit}"
    target = (">= " if above else "<= ") + shown
    met = value >= limit if above else value <= limit
    return Row(benchmark, project, figure, text, target, "yes" if met else "NO", detail)


def format_table(rows, title=None):
    head = Row("benchmark", "project", "figure", "median [min-max]", "target", "met", "detail")
    cols = list(zip(*([head] + list(rows))))
    widths = [max(len(str(v)) for v in col) for col in cols]
    widths[-1] = 0
    lines = [title] if title else []

    def line(row):
        return "  ".join(str(v).ljust(w) for v, w in zip(row, widths)).rstrip()

    lines.append(line(head))
    lines.append("  ".join("-" * (w or 6) for w in widths).rstrip())
    lines += [line(r) for r in rows]
    return "\n".join(lines)


def parse_args(description, argv=None):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--runs", type=int, default=3, help="runs whose median is shown (default 3)")
    return parser.parse_args(argv)


def main_for(run, description, once=False):
    """Command-line entry of one benchmark module: prints its rows as a table.
    A benchmark that runs `once` takes no --runs."""
    args = parse_args(description)
    quiet_native_stdout()
    started = time.perf_counter()
    runs = 1 if once else args.runs
    rows = run(runs)
    print(format_table(rows))
    print(f"\n{runs} run(s), {time.perf_counter() - started:.0f} s")

"""Opens of projects followed by a long tail that holds no block: a sparse tail of
gigabytes opens at once and in little memory, a written tail is read in bounded
memory, and Ctrl-C or SIGTERM stops an open that reads one. Each case runs in a child
process, which measures itself."""

import os
import subprocess
import sys

import pytest

# Opens the project; prints the clip count, the seconds the open took and the peak
# resident bytes of the process.
# The peak is the child's own (VmHWM): getrusage's maxrss keeps the figure of the
# process that started it across the exec.
OPEN = r"""
import re, sys, time
from Vorlen import VorlenFile
start = time.monotonic()
f = VorlenFile(sys.argv[1], diagnostics="off")
took = time.monotonic() - start
with open("/proc/self/status") as status:
    peak = int(re.search(r"VmHWM:\s+(\d+) kB", status.read()).group(1)) * 1024
print(len(f.clips), took, peak)
"""

# Opens the project once whole, then again with the signal named in argv[2] sent
# after a tenth of the CPU time the whole open took; prints the exception that ended
# the second open and the CPU time it ran after the signal was asked for, relative to
# the whole open.
STOP = r"""
import os, resource, signal, sys
from Vorlen import VorlenFile

path, name = sys.argv[1], sys.argv[2]
sent = getattr(signal, name)

def cpu():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime

def on_term(*_):
    raise SystemExit("terminated")

start = cpu()
VorlenFile(path, diagnostics="off").close()
whole = cpu() - start
if whole < 0.02:
    print("too_fast", whole)
    sys.exit(0)
signal.signal(signal.SIGTERM, on_term)
signal.signal(signal.SIGPROF, lambda *_: os.kill(os.getpid(), sent))
start = cpu()
try:
    signal.setitimer(signal.ITIMER_PROF, whole / 10)
    VorlenFile(path, diagnostics="off")
    print("opened", 0, (cpu() - start) / whole)
except (KeyboardInterrupt, SystemExit) as e:
    print(type(e).__name__, (cpu() - start) / whole)
"""


def run_child(code, *args):
    result = subprocess.run([sys.executable, "-c", code, *map(str, args)], capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stderr[-2000:]
    return result.stdout.split()


@pytest.fixture
def sparse_tail(write, sample_project_def):
    path = write(sample_project_def)
    try:
        os.truncate(path, path.stat().st_size + (20 << 30))
    except OSError as e:
        pytest.skip(f"the file system refuses a 20 GB sparse file: {e}")
    return path


@pytest.fixture(scope="module")
def written_tail(tmp_path_factory, sample_project_def):
    """The sample project and 512 MiB of zeros written after it (no hole)."""
    path = tmp_path_factory.mktemp("tail") / "tail.vorlen"
    sample_project_def.write(path)
    with open(path, "ab") as out:
        zeros = bytes(1 << 20)
        for _ in range(512):
            out.write(zeros)
    return path


def test_a_sparse_tail_of_20_gb_opens_at_once_in_little_memory(sparse_tail):
    clips, took, peak = run_child(OPEN, sparse_tail)
    assert int(clips) == 2
    assert float(took) < 30
    assert int(peak) < 1 << 30


def test_a_written_tail_is_read_in_bounded_memory(written_tail):
    clips, _, peak = run_child(OPEN, written_tail)
    assert int(clips) == 2
    assert int(peak) < 256 << 20


@pytest.mark.parametrize("signal_name, raised", [("SIGINT", "KeyboardInterrupt"), ("SIGTERM", "SystemExit")])
def test_a_signal_stops_an_open_that_reads_a_long_tail(written_tail, signal_name, raised):
    outcome = run_child(STOP, written_tail, signal_name)
    if outcome[0] == "too_fast":
        pytest.skip("the whole open takes too little time to be stopped")
    assert outcome[0] == raised
    # Stopped within a short stretch of the tail after the signal, not after all of it.
    assert float(outcome[1]) < 0.5

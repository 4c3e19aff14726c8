"""A project file cut short while it is being read: the call raises OSError naming the
file, or completes with the right frames; the process never dies of the mapping's
SIGBUS, also when another SIGBUS handler (faulthandler's) was installed after the open.
Each case runs in a child process, so that a signal shows as its exit status."""

import os
import subprocess
import sys
import time

import pytest

from conftest import dump_tool
from vorlen_writer import scenes

FRAMES = 8
# Seconds from the start of a decode to the cut: before, in the middle and after it.
DELAYS = (0.0, 0.003, 0.01, 0.02, 0.035, 0.05, 0.08, 0.12, 0.2, 0.35)

# Per delay: a fresh copy of the project, `mode` run on a thread, the file cut to a
# third meanwhile; one line per try ("done" or "OSError <errno>"), exit 3 on a wrong
# result. With "late handler", faulthandler installs its SIGBUS handler after each
# open, in front of the one the open installed.
CHILD = r"""
import errno, faulthandler, hashlib, os, shutil, sys, threading, time
from Vorlen import VorlenFile

template, work, mode = sys.argv[1:4]
delays = [float(d) for d in sys.argv[4].split(",")]
frames = int(sys.argv[5])
late_handler = sys.argv[6] == "late handler"

def digests(layer, read):
    return [None if a is None else hashlib.sha1(a.tobytes()).hexdigest() for a in map(read, range(frames))]

with VorlenFile(template) as f:
    layer = f[0][0]
    layer.cache_layer()
    expected = digests(layer, layer.get_frame)

def decode(outcome):
    try:
        f = VorlenFile(work)
        if late_handler:
            faulthandler.enable()
        layer = f[0][0]
        if mode == "read_frame":
            outcome["frames"] = digests(layer, layer.read_frame)
        else:
            layer.cache_layer()
            outcome["frames"] = digests(layer, layer.get_frame)
        f.close()
    except OSError as e:
        outcome["error"] = e
    except (ValueError, RuntimeError) as e:
        outcome["load error"] = e

for delay in delays:
    shutil.copyfile(template, work)
    outcome = {}
    thread = threading.Thread(target=decode, args=(outcome,))
    thread.start()
    time.sleep(delay)
    os.truncate(work, os.path.getsize(template) // 3)
    thread.join()
    if "error" in outcome:
        e = outcome["error"]
        if e.errno not in (errno.ESTALE, errno.EIO) or e.filename != work:
            sys.exit(f"unexpected {e!r} (errno {e.errno}, filename {e.filename!r})")
        print("OSError", errno.errorcode[e.errno], flush=True)
    elif "load error" in outcome:
        # Only a file cut before the open began may fail as a project cut short.
        if mode != "open":
            sys.exit(f"unexpected {outcome['load error']!r}")
        print("load error", flush=True)
    elif outcome["frames"] != expected:
        sys.exit("a decode that completed gave other frames")
    else:
        print("done", flush=True)
"""


@pytest.fixture(scope="module")
def big_project(tmp_path_factory):
    path = tmp_path_factory.mktemp("shrinking") / "painted.vorlen"
    scenes.write_project(scenes.painted_project(frames=FRAMES), path)
    return path


# Under the sanitizer's runtime, a thread that ends after faulthandler has set up its
# signal stack makes the runtime fail to unmap a stack it did not make: the sanitizer's
# own teardown, not ours. The plain build runs the case.
LATE_HANDLER = pytest.param("late handler", marks=pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizer's runtime cannot end threads after faulthandler"))


@pytest.mark.parametrize("handlers", ["ours only", LATE_HANDLER])
@pytest.mark.parametrize("mode", ["cache_layer", "read_frame", "open"])
def test_a_file_cut_short_during_a_decode_raises_oserror(big_project, tmp_path, mode, handlers):
    work = tmp_path / "work.vorlen"
    result = subprocess.run(
        [sys.executable, "-c", CHILD, str(big_project), str(work), mode, ",".join(map(str, DELAYS)), str(FRAMES),
         handlers],
        capture_output=True, text=True, timeout=600)
    assert result.returncode >= 0, f"killed by signal {-result.returncode}: {result.stderr[-2000:]}"
    assert result.returncode == 0, result.stderr[-2000:]
    assert len(result.stdout.splitlines()) == len(DELAYS), result.stdout


def test_vorlen_dump_reports_a_file_cut_short(big_project, tmp_path):
    tool = dump_tool()
    work = tmp_path / "work.vorlen"
    for n, delay in enumerate(DELAYS):
        work.write_bytes(big_project.read_bytes())
        child = subprocess.Popen([tool, "--quiet", "--output", tmp_path / f"out{n}", work],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        time.sleep(delay)
        os.truncate(work, big_project.stat().st_size // 3)
        _, stderr = child.communicate(timeout=600)
        assert child.returncode in (0, 1), f"exit {child.returncode} after {delay} s: {stderr[-2000:]}"
        if child.returncode == 1:
            assert f"vorlen-dump: {work}: " in stderr, stderr

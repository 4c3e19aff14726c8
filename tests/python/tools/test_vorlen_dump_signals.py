"""Stopping vorlen-dump: SIGINT or SIGTERM at any moment leaves only whole pictures, and no
process of a batch outlives it, however it ends."""

import os
import pathlib
import random
import signal
import subprocess
import sys
import time

import numpy as np
import pytest
from PIL import Image

import vorlen_writer as vw
from conftest import dump_tool
from tools import OWNER_FILES

TOOLS = pathlib.Path(__file__).resolve().parents[3] / "src" / "tools"
W, H, FRAMES = 1920, 1080, 4


@pytest.fixture(scope="module")
def big_project(tmp_path_factory):
    """One layer of 1080p frames: bands, and a patch of noise that makes each PNG large."""
    rng = np.random.default_rng(7)

    def picture(seed):
        pixels = vw.solid(H, W, (seed * 40 % 256, 90, 200, 255))
        pixels[::7, :] = (1, 2, 3, 255)
        pixels[300:700, 500:900] = rng.integers(0, 256, (400, 400, 4), dtype=np.uint8)
        return pixels

    layer = vw.Layer("Ink", frames=[vw.DbodFrame(picture(seed)) for seed in range(FRAMES)])
    path = tmp_path_factory.mktemp("big") / "big.vorlen"
    vw.Project(width=W, height=H, clips=[vw.Clip("Intro", layers=[layer])]).write(path)
    return path


def is_temporary(name):
    return name.startswith(".") and ".vorlen-tmp-" in name


def whole_pictures(out, temporaries_allowed=False):
    """The number of files below `out`, each a PNG that decodes completely."""
    count = 0
    for path in out.rglob("*"):
        if path.is_dir() or path.name in OWNER_FILES or (temporaries_allowed and is_temporary(path.name)):
            continue
        assert path.suffix == ".png" and not path.name.startswith("."), path
        with Image.open(path) as image:
            image.verify()
        with Image.open(path) as image:
            image.load()
        count += 1
    return count


def dump_processes(out):
    """The vorlen-dump processes with `out` among their arguments."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        try:
            args = (entry / "cmdline").read_bytes().split(b"\0") if entry.name.isdigit() else []
        except OSError:
            continue
        if args and args[0].endswith(b"vorlen-dump") and os.fsencode(out) in args:
            found.append(int(entry.name))
    return found


def wait_for(condition, timeout=30.0):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def test_a_stop_at_any_moment_leaves_only_whole_pictures(big_project, tmp_path):
    start = time.monotonic()
    assert subprocess.run([dump_tool(), "--quiet", "-o", tmp_path / "whole", big_project],
                          capture_output=True).returncode == 0
    undisturbed = time.monotonic() - start
    assert whole_pictures(tmp_path / "whole") == FRAMES

    moments = random.Random(16)
    for attempt in range(20):
        sig = (signal.SIGINT, signal.SIGTERM)[attempt % 2]
        twice = attempt % 4 >= 2  # the second signal ends it at once
        out = tmp_path / f"out{attempt}"
        dump = subprocess.Popen([dump_tool(), "--quiet", "-o", out, big_project], stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        time.sleep(moments.uniform(0.0, undisturbed))
        dump.send_signal(sig)
        if twice:
            time.sleep(0.01)
            dump.send_signal(sig)
        _, err = dump.communicate(timeout=60)
        written = whole_pictures(out, temporaries_allowed=twice) if out.exists() else 0
        context = f"attempt {attempt}, {sig.name}{' twice' if twice else ''}: {err}"
        if dump.returncode == -sig:  # before the handlers were installed: nothing written
            assert written == 0, context
        elif dump.returncode == 128 + sig and not twice:
            assert f"stopped by {sig.name}: {written} frames written" in err, context
        else:
            assert dump.returncode in (0, 128 + sig), context


def test_a_reader_gone_at_once_leaves_the_dump_whole(big_project, tmp_path):
    """stdout and stderr to pipes whose readers went away (| head, a killed worker): the
    dump's writes there fail, and it goes on to write every picture whole."""
    out = tmp_path / "out"
    dump = subprocess.Popen([dump_tool(), "-o", out, big_project], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    dump.stdout.close()
    dump.stderr.close()
    assert dump.wait(timeout=60) == 0
    assert whole_pictures(out) == FRAMES


def test_a_stopped_unique_dump_leaves_no_sheet_for_its_clip(big_project, tmp_path):
    start = time.monotonic()
    assert subprocess.run([dump_tool(), "--quiet", "--unique", "-o", tmp_path / "whole", big_project],
                          capture_output=True).returncode == 0
    undisturbed = time.monotonic() - start
    moments = random.Random(18)
    for attempt in range(6):
        out = tmp_path / f"out{attempt}"
        dump = subprocess.Popen([dump_tool(), "--quiet", "--unique", "-o", out, big_project],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        time.sleep(moments.uniform(0.0, undisturbed))
        dump.send_signal(signal.SIGTERM)
        _, err = dump.communicate(timeout=60)
        sheets = sorted(p.name for p in out.rglob("exposure.*")) if out.exists() else []
        context = f"attempt {attempt}: {err}"
        if dump.returncode == 0:
            assert sheets == ["exposure.csv", "exposure.json"], context
            for sheet in out.rglob("exposure.*"):
                sheet.unlink()
            assert whole_pictures(out) == FRAMES, context
        else:
            assert dump.returncode in (-signal.SIGTERM, 128 + signal.SIGTERM), context
            assert sheets == [], context  # a sheet would name pictures that were never written
            if out.exists():
                whole_pictures(out)


@pytest.mark.parametrize("ending", ["SIGTERM", "SIGKILL"])
def test_a_stopped_batch_leaves_no_process_behind(big_project, tmp_path, ending):
    root = tmp_path / "projects"
    root.mkdir()
    for i in range(4):
        (root / f"p{i}.vorlen").write_bytes(big_project.read_bytes())
    out = str(tmp_path / "out")
    batch = subprocess.Popen([dump_tool(), "--quiet", "--jobs", "2", "-o", out, root], stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True)
    assert wait_for(lambda: len(dump_processes(out)) >= 3), "the batch started no projects"
    if ending == "SIGTERM":
        batch.send_signal(signal.SIGTERM)
        _, err = batch.communicate(timeout=60)
        assert batch.returncode == 143, err
        assert "vorlen-dump: stopped by SIGTERM: " in err
        assert dump_processes(out) == []
        whole_pictures(pathlib.Path(out))
    else:
        batch.kill()  # as a killed Dask worker: its children end with it
        batch.communicate(timeout=60)
        assert wait_for(lambda: dump_processes(out) == [], timeout=15), dump_processes(out)
        whole_pictures(pathlib.Path(out))


def test_the_dump_of_a_killed_worker_ends_with_it(big_project, tmp_path):
    out = tmp_path / "out"
    task = ("from vorlen_batch.dump_tool import dump_project\n"
            "from vorlen_batch.projects import Project\n"
            f"dump_project(Project({str(big_project)!r}, {str(big_project)!r}, {str(out / 'big')!r}))\n")
    env = dict(os.environ, VORLEN_DUMP=dump_tool(),
               PYTHONPATH=os.pathsep.join(filter(None, [str(TOOLS), os.environ.get("PYTHONPATH")])))
    worker = subprocess.Popen([sys.executable, "-c", task], env=env)
    assert wait_for(lambda: dump_processes(str(out)) != []), "the task started no vorlen-dump"
    worker.kill()
    worker.wait(timeout=60)
    assert wait_for(lambda: dump_processes(str(out)) == [], timeout=15), dump_processes(str(out))
    whole_pictures(out)

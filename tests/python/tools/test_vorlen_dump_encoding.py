"""How vorlen-dump encodes: every --compression gives the same pixels, and --jobs is
the number of cores (threads) a single project's dump runs on."""

import os
import subprocess
import time

import numpy as np
import pytest
from PIL import Image

import vorlen_writer as vw
from conftest import dump_tool

W, H = 200, 150


def grain(seed):
    """Opaque grainy colour: the frames that take the longest to encode."""
    rng = np.random.default_rng(seed)
    rgba = vw.gradient(H, W, seed).astype(np.int16) + rng.integers(0, 9, (H, W, 4))
    rgba[..., 3] = 255
    return np.clip(rgba, 0, 255).astype(np.uint8)


def strokes(seed):
    """Line art: a few strokes on transparency."""
    rgba = np.zeros((H, W, 4), np.uint8)
    for k in range(6):
        y = (seed * 17 + k * 23) % H
        rgba[y:y + 3, 10 + k * 7:W - k * 5] = (20, 30 + k, 40, 255 - k * 30)
    return rgba


@pytest.fixture
def project(tmp_path):
    painted = vw.Layer(name="Paint", frames=[vw.DbodFrame(grain(s)) for s in range(4)])
    ink = vw.Layer(name="Ink", frames=[vw.DbodFrame(strokes(s)) for s in range(4)])
    path = tmp_path / "shot.vorlen"
    vw.Project(width=W, height=H, clips=[vw.Clip(name="A", layers=[painted, ink])]).write(path)
    return path


def dumped(out):
    return {p.relative_to(out): np.asarray(Image.open(p).convert("RGBA")) for p in sorted(out.rglob("*.png"))}


def test_every_compression_writes_the_same_pixels(project, tmp_path):
    expected = {f"dump_A/Paint/Paint_filedump_{n:04}.png": grain(n) for n in range(4)}
    expected |= {f"dump_A/Ink/Ink_filedump_{n:04}.png": strokes(n) for n in range(4)}
    for compression in ("fast", "default", "small"):
        out = tmp_path / compression
        result = subprocess.run([dump_tool(), "--quiet", "--compression", compression, "-o", out, project],
                                capture_output=True, text=True)
        assert result.returncode == 0, result.stderr
        pictures = dumped(out)
        assert sorted(map(str, pictures)) == sorted(expected)
        for name, pixels in pictures.items():
            np.testing.assert_array_equal(pixels, expected[str(name)], err_msg=f"{compression} {name}")


def most_threads(cmd):
    """Runs cmd to its end, reading its thread count from /proc as often as it can;
    returns (exit status, the most threads seen)."""
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    most = 0
    while proc.poll() is None:
        try:
            with open(f"/proc/{proc.pid}/status") as f:
                most = max(most, next(int(line.split()[1]) for line in f if line.startswith("Threads:")))
        except (FileNotFoundError, ProcessLookupError, StopIteration):
            pass
        time.sleep(0.001)
    proc.stderr.read()
    return proc.returncode, most


@pytest.fixture
def long_project(tmp_path):
    """Enough painted frames that the dump runs long enough to be watched."""
    layer = vw.Layer(name="Paint", frames=[vw.DbodFrame(grain(s % 8)) for s in range(60)])
    path = tmp_path / "long.vorlen"
    vw.Project(width=W, height=H, clips=[vw.Clip(name="A", layers=[layer])]).write(path)
    return path


def test_jobs_is_the_number_of_threads_of_one_project(long_project, tmp_path):
    # Never more threads than asked for, however the samples fall.
    status, most = most_threads([dump_tool(), "--quiet", "--jobs", "1", "--compression", "small",
                                 "-o", tmp_path / "one", long_project])
    assert status == 0
    assert most == 1
    if len(os.sched_getaffinity(0)) < 2:
        pytest.skip("one core: no second thread to see")
    status, most = most_threads([dump_tool(), "--quiet", "--jobs", "2", "--compression", "small",
                                 "-o", tmp_path / "two", long_project])
    assert status == 0
    assert most == 2


def test_frames_past_the_memory_an_export_keeps_show_their_own_pixels(tmp_path):
    """Past 64 MiB of 2 MiB frames, the dump drops frames it has gone past and fills
    their memory with the next frames: every picture still shows its own frame."""
    w, h, count = 1024, 512, 40
    y, x = np.mgrid[0:h, 0:w]

    def pixels(seed):
        rgba = np.empty((h, w, 4), np.uint8)
        rgba[..., 0] = (x + 7 * seed) & 255
        rgba[..., 1] = (y + 13 * seed) & 255
        rgba[..., 2] = seed
        rgba[..., 3] = 255 - seed
        return rgba

    frames = [vw.DbodFrame(pixels(s)) if s % 3 else vw.SrawFrame(pixels(s), block_size=64) for s in range(count)]
    path = tmp_path / "long.vorlen"
    vw.Project(width=w, height=h, clips=[vw.Clip(name="A", layers=[vw.Layer(name="Paint", frames=frames)])]).write(path)
    out = tmp_path / "out"
    result = subprocess.run([dump_tool(), "--quiet", "--compression", "fast", "-o", out, path],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    for s in range(count):
        got = np.asarray(Image.open(out / "dump_A" / "Paint" / f"Paint_filedump_{s:04}.png").convert("RGBA"))
        np.testing.assert_array_equal(got, pixels(s), err_msg=f"frame {s}")

"""Frames on demand: read_frame, frames() and iteration of a layer, the memory budget, block
grids shared between frames, decoding off the interpreter lock, Ctrl-C, and the diagnostics
keyword of VorlenFile."""

import _thread
import sys
import threading

import numpy as np
import pytest

import vorlen_writer as vw
from conftest import frames_equal
from Vorlen import VorlenFile

CLOSED = r"^I/O operation on closed file\.$"

# A frame size whose block grids leave columns at the right uncovered and cut the last grid row.
W, H = 37, 21


def grid_layer():
    """DBOD key frames and SRAW frames of shared blocks: references to DBOD and SRAW blocks,
    across block sizes, between cut bottom-row blocks, and to blocks of the same frame."""
    img = [vw.gradient(H, W, seed) for seed in range(8)]
    return vw.Layer("Grid", frame_offset=3, repeat_in=2, repeat_out=1, frames=[
        vw.DbodFrame(img[0]),
        vw.SrawFrame(img[1], block_size=8, references={0: (1, 0), 1: (1, 5), 9: (1, 10), 4: (1, 2)}),
        vw.SrawFrame(img[2], block_size=8, references={0: (1, 0), 2: (2, 2), 3: (0, 6), 5: (0, 1), 11: (0, 8)}),
        vw.RepeatFrame(mode=1, count=2),
        vw.SrawFrame(img[3], block_size=16, references={0: (1, 1), 1: (3, 0), 2: (2, 2)}),
        vw.DbodFrame(img[4]),
        vw.SrawFrame(img[5], block_size=8, references={k: (1, k) for k in range(0, 12, 2)}),
        vw.RepeatFrame(mode=4, count=3),
        vw.RepeatFrame(mode=4, count=1),
        vw.SrawFrame(img[6], block_size=9, references={0: (2, 0), 3: (1, 1), 6: (4, 3)}),
    ])


@pytest.fixture
def grid(write):
    project = vw.Project(width=W, height=H, clips=[vw.Clip("Grid", layers=[grid_layer()])])
    return write(project, "grid.vorlen"), project


@pytest.mark.parametrize("threads", ["1", "2", "4"])
def test_shared_blocks_show_exactly_what_the_writer_put_in(grid, monkeypatch, threads):
    monkeypatch.setenv("VORLEN_THREADS", threads)
    path, project = grid
    expected = project.expected_contents(0, 0)
    with VorlenFile(path) as f:
        layer = f[0][0]
        fresh = [layer.read_frame(3 + i) for i in range(len(expected))]
        layer.cache_layer()
        for i, pixels in enumerate(expected):
            assert frames_equal(layer.get_frame(3 + i), pixels), i
            assert frames_equal(fresh[i], pixels), i


def test_read_frame_resolves_positions_as_get_frame_does(sample_path):
    positions = range(-40, 60)
    with VorlenFile(sample_path) as cached, VorlenFile(sample_path) as fresh:
        for clip in range(2):
            for layer in range(len(cached[clip].layers)):
                a, b = cached[clip][layer].cache_layer(), fresh[clip][layer]
                for n in positions:
                    want, got = a.get_frame(n), b.read_frame(n)
                    assert (want is None and got is None) or np.array_equal(want, got), (clip, layer, n)
                    assert got is None or (got.flags.owndata and got.flags.writeable)


def test_frames_and_iteration_cover_the_layers_own_entries(grid):
    path, project = grid
    expected = project.expected_contents(0, 0)
    with VorlenFile(path, cache_bytes=0) as f:  # nothing kept: every reference decoded again
        layer = f[0][0]
        pairs = list(layer.frames())
        assert [n for n, _ in pairs] == list(range(3, 3 + len(expected)))
        assert all(frames_equal(a, e) for (_, a), e in zip(pairs, expected))
        assert all(frames_equal(a, e) for a, e in zip(layer, expected))
        window = list(layer.frames(-4, 2))  # before the layer: ping-pong
        assert [n for n, _ in window] == list(range(-4, 2))
        assert all(np.array_equal(a, layer.read_frame(n)) for n, a in window)
        assert list(layer.frames(5, 5)) == [] and list(layer.frames(start=20, stop=10)) == []
        assert [n for n, _ in layer.frames(stop=5)] == [3, 4]


@pytest.mark.parametrize("cache_bytes", [0, W * H * 4 * 3, 1 << 29])
@pytest.mark.parametrize("order", ["layer by layer", "position-major", "backward"])
def test_every_reading_order_and_budget_gives_the_cached_frames(write, cache_bytes, order):
    layers = []
    for i in range(3):
        layer = grid_layer()
        layer.name = f"Grid{i}"
        layers.append(layer)
    path = write(vw.Project(width=W, height=H, clips=[vw.Clip("Grid", layers=layers)]), "layers.vorlen")
    positions = range(-2, 16)
    with VorlenFile(path) as cached, VorlenFile(path, cache_bytes=cache_bytes) as f:
        want = {(l, n): cached[0][l].cache_layer().get_frame(n) for l in range(3) for n in positions}
        reads = [(l, n) for l in range(3) for n in positions]
        if order == "position-major":
            reads = [(l, n) for n in positions for l in range(3)]
        elif order == "backward":
            reads.reverse()
        for l, n in reads:
            got = f[0][l].read_frame(n)
            assert (got is None and want[l, n] is None) or np.array_equal(got, want[l, n]), (l, n)


def test_iteration_of_a_layer_ends_and_yields_what_indexing_yields(sample):
    layer = sample[0][1]
    frames = list(layer)
    assert len(frames) == 7
    layer.cache_layer()
    for i, frame in enumerate(frames):
        want = layer[layer.frame_offset + i]
        assert (want is None and frame is None) or np.array_equal(want, frame)
    assert list(sample[0][2]) == []  # a layer without entries


def test_reading_a_closed_file_raises(sample):
    layer = sample[0][1]
    it = layer.frames()
    next(it)
    sample.close()
    for call in (lambda: layer.read_frame(0), lambda: next(it), lambda: list(layer)):
        with pytest.raises(ValueError, match=CLOSED):
            call()


@pytest.mark.parametrize("bad, error", [(-1, TypeError), (1.5, TypeError), ("lots", TypeError)])
def test_cache_bytes_takes_a_byte_count(sample_path, bad, error):
    with pytest.raises(error):
        VorlenFile(sample_path, cache_bytes=bad)
    with pytest.raises(TypeError):
        VorlenFile(sample_path, 1024)  # keyword only


def test_diagnostics_go_where_the_caller_says(sample_path, capfd):
    def load(**kw):
        with VorlenFile(sample_path, **kw) as f:
            list(f[0][1])
            f[0][1].cache_layer()

    load()
    out, err = capfd.readouterr()
    default_lines = out.splitlines() + err.splitlines()
    assert any(line.startswith("current idx: ") for line in default_lines)

    load(diagnostics="off")
    assert capfd.readouterr() == ("", "")

    got = []
    load(diagnostics=got.append)
    assert capfd.readouterr() == ("", "")
    assert sorted(got) == sorted(default_lines) and got[0].startswith("current idx: ")

    load(diagnostics="stderr")
    out, err = capfd.readouterr()
    assert out == "" and sorted(err.splitlines()) == sorted(default_lines)

    for bad, error in [("loud", ValueError), (3, TypeError)]:
        with pytest.raises(error):
            VorlenFile(sample_path, diagnostics=bad)


@pytest.fixture
def long_layer(write):
    """A layer that takes a while to decode: large noisy DBOD frames."""
    rng = np.random.default_rng(7)
    frames = [vw.DbodFrame(rng.integers(0, 256, (512, 512, 4), dtype=np.uint8)) for _ in range(40)]
    project = vw.Project(width=512, height=512, clips=[vw.Clip("Long", layers=[vw.Layer("Noise", frames=frames)])])
    return write(project, "long.vorlen")


@pytest.mark.parametrize("threads", ["1", "2"])
def test_other_threads_run_while_a_layer_decodes(long_layer, monkeypatch, threads):
    monkeypatch.setenv("VORLEN_THREADS", threads)
    seen = {"decoding": False, "count": 0, "stop": False}

    def other():
        while not seen["stop"]:
            if seen["decoding"]:
                seen["count"] += 1

    switch = sys.getswitchinterval()
    sys.setswitchinterval(0.5)  # without a released lock the other thread would not run at all
    worker = threading.Thread(target=other)
    try:
        with VorlenFile(long_layer) as f:
            worker.start()
            seen["decoding"] = True
            f[0][0].cache_layer()
            seen["decoding"] = False
            ran = seen["count"]
    finally:
        seen["stop"] = True
        sys.setswitchinterval(switch)
        worker.join()
    assert ran > 0


def interrupt_once_the_lock_is_released():
    """A thread that sends Ctrl-C as soon as it gets to run: with a long switch interval, that
    is when the main thread releases the interpreter lock in a decode."""
    return threading.Thread(target=_thread.interrupt_main)


@pytest.mark.parametrize("threads", ["1", "2"])
def test_ctrl_c_stops_a_decode_between_frames(long_layer, monkeypatch, threads):
    monkeypatch.setenv("VORLEN_THREADS", threads)
    switch = sys.getswitchinterval()
    with VorlenFile(long_layer) as f:
        layer = f[0][0]
        sys.setswitchinterval(0.5)
        try:
            for read in (layer.cache_layer, lambda: list(layer)):
                sender = interrupt_once_the_lock_is_released()
                with pytest.raises(KeyboardInterrupt):
                    sender.start()
                    read()
                sender.join()
        finally:
            sys.setswitchinterval(switch)
        held = [layer.get_frame(n) for n in range(40)]
        assert any(frame is None for frame in held)  # stopped before the end
        # Nothing half-built: what is held is whole, and decoding again completes.
        layer.cache_layer()
        for n, frame in enumerate(held):
            assert frame is None or np.array_equal(frame, layer.get_frame(n))
        assert all(layer.get_frame(n) is not None for n in range(40))


def test_close_and_release_wait_for_running_decodes(long_layer):
    errors = []

    def decode(f, k):
        try:
            layer = f[0][0]
            for _ in range(3):
                if k % 2:
                    layer.cache_layer()
                else:
                    list(layer)
        except ValueError:
            pass  # the file was closed meanwhile
        except Exception as e:  # noqa: BLE001 - anything else is a fault
            errors.append(e)

    for _ in range(3):
        f = VorlenFile(long_layer)
        workers = [threading.Thread(target=decode, args=(f, k)) for k in range(4)]
        for w in workers:
            w.start()
        f[0][0].release_layer()
        f[0][0].release_layer()
        f.close()
        for w in workers:
            w.join()
        assert f[0][0].get_frame(0) is None
    assert errors == []

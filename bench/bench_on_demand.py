"""Reading frames on demand (read_frame, frames()) in the orders a player, an export
and a compositor read in, and opening a file of very many layers.

- chain: frames() over one layer of a key frame (DBOD) and N - 1 SRAW frames whose
  blocks come from the key frame, from the previous frame or are their own, at a
  cache_bytes budget of 1 MiB (frames of 640 x 360, 0.88 MiB: the budget holds about
  one frame). Time per frame at N = 10, 100, 1,000 and the growth exponent of the
  total time (1.0: linear).
- position-major: L layers of such a chain (640 x 360, block 64), read for each
  position, each layer's read_frame (a compositor's order), with the default budget,
  against reading layer by layer (the floor), in new files. Ratio per frame at 10, 40,
  160 positions and the growth exponent of the position-major time.
- get_frame of a cached painted SRAW layer (1920 x 1080, most blocks its own, one in
  eight from the previous frame) and of a line-art SRAW layer against a numpy copy of
  a frame.
- open: a file of 100,000 layers of one tiny frame each; time per layer, and against
  a sequential read of the file (warm).

Projects are made on first use under build/bench-data."""

import functools
import math
import os
import time

import numpy as np

import common
from common import DATA, ratio_row
from Vorlen import VorlenFile
from vorlen_writer import frames as wf
from vorlen_writer import scenes
from vorlen_writer.project import Clip, Layer, Project

CHAIN_SIZE = (640, 360)
CHAIN_LENGTHS = (10, 100, 1000)
CHAIN_BUDGET = 1 << 20
POSITIONS = (10, 40, 160)
LAYER_COUNTS = (8, 64)
OPEN_LAYERS = 100_000
VERSION = "2"  # bump when the projects below change


class _ChainFrame:
    """An SRAW frame given by its records (cheap to write many of)."""

    kind = "SRAW"

    def __init__(self, records, block):
        self._pieces = wf._frame_pieces("SRAW", wf.sraw_data(records, block), 1, 0)

    def pieces(self):
        return self._pieces


@functools.cache
def _own_record(colour, rows, cols):
    rgba = np.empty((rows, cols, 4), dtype=np.uint8)
    rgba[...] = scenes.hash_u32(np.arange(4), colour).astype(np.uint8)
    rgba[..., 3] = 255
    return wf.sraw_pixel_record(rgba)


@functools.cache
def chain_frames(count, width, height, block=64, seed=0):
    """A key frame and count - 1 SRAW frames: block k from the key frame when k % 3 == 0,
    from the previous frame when k % 3 == 1, its own (one of 16 colours) otherwise."""
    if count > 1 and count < max(CHAIN_LENGTHS):
        return chain_frames(max(CHAIN_LENGTHS), width, height, block, seed)[:count]
    return chain_after(scenes.PackedDbodFrame(scenes.painted_rgba(height, width, seed, grain=2, step=80)), count,
                       width, height, block)


def chain_after(key, count, width, height, block=64):
    """The key frame and count - 1 SRAW frames after it, as chain_frames describes."""
    out = [key]
    per_row, rows = width // block, -(-height // block)
    for position in range(1, count):
        records = []
        for k in range(per_row * rows):
            if k % 3 == 0:
                records.append(wf.sraw_reference_record(position, k))
            elif k % 3 == 1 and position > 1:
                records.append(wf.sraw_reference_record(1, k))
            else:
                y0 = (k // per_row) * block
                records.append(_own_record((position * 131 + k) % 16, min(block, height - y0), block))
        out.append(_ChainFrame(records, block))
    return out


def painted_sraw_frames(count, width=1920, height=1080, block=64):
    """Painted SRAW frames: every block its own but one in eight, from the previous frame."""
    out = []
    per_row, rows = width // block, -(-height // block)
    for i in range(count):
        references = {k: (1, k) for k in range(per_row * rows) if i > 0 and k % 8 == 3}
        out.append(scenes.PackedSrawFrame(scenes.painted_rgba(height, width, 500 + i), block_size=block,
                                          references=references))
    return out


def _project(name, make):
    """The path of a benchmark project, written on first use."""
    path = DATA / f"on_demand_{name}_v{VERSION}.vorlen"
    if not path.exists():
        DATA.mkdir(parents=True, exist_ok=True)
        tmp = path.with_suffix(".part")
        scenes.write_project(make(), tmp)
        os.replace(tmp, path)
    return path


def _chain_project(count, layers=1):
    w, h = CHAIN_SIZE
    frames = list(chain_frames(count, w, h))
    return Project(width=w, height=h, info=[("FrameRate", "24.0")],
                   clips=[Clip(name="Chain", layers=[Layer(name=f"L{i}", frames=frames) for i in range(layers)])])


def exponent(sizes, times):
    """Least-squares slope of log(time) over log(size)."""
    xs = [math.log(s) for s in sizes]
    ys = [math.log(max(t, 1e-12)) for t in times]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)


def exponent_row(benchmark, project, value, limit=1.1):
    return common.Row(benchmark, project, "growth exponent of the time", f"{value:.2f}", f"<= {limit:g}",
                      "yes" if value <= limit else "NO")


def chain_times():
    out = {}
    for n in CHAIN_LENGTHS:
        path = _project(f"chain{n}", lambda n=n: _chain_project(n))
        with VorlenFile(path, cache_bytes=CHAIN_BUDGET) as f:
            layer = f[0][0]
            start = time.perf_counter()
            for _ in layer.frames(0, n):
                pass
            out[n] = time.perf_counter() - start
    return out


def position_major_times(layers):
    out = {}
    path = _project(f"layers{layers}", lambda: _chain_project(max(POSITIONS), layers))
    for n in POSITIONS:
        with VorlenFile(path) as f:
            ls = f[0].layers
            start = time.perf_counter()
            for layer in ls:
                for p in range(n):
                    layer.read_frame(p)
            by_layer = time.perf_counter() - start
        with VorlenFile(path) as f:
            ls = f[0].layers
            start = time.perf_counter()
            for p in range(n):
                for layer in ls:
                    layer.read_frame(p)
            by_position = time.perf_counter() - start
        out[n] = (by_position, by_layer)
    return out


def get_frame_ratio(path):
    got = copied = 0.0
    calls = 0
    with VorlenFile(path) as f:
        for layer in f[0].layers:
            layer.cache_layer()
            n = layer.frames_amount
            sources = [layer.get_frame(i) for i in range(min(4, n))]
            for _ in range(3):
                start = time.perf_counter()
                for i in range(n):
                    layer.get_frame(i)
                got += time.perf_counter() - start
                start = time.perf_counter()
                for i in range(n):
                    sources[i % len(sources)].copy()
                copied += time.perf_counter() - start
                calls += n
            del sources
            layer.release_layer()
    return {"ratio": got / copied, "get_ms": got / calls * 1e3, "copy_ms": copied / calls * 1e3}


def _open_project():
    tiny = scenes.PackedDbodFrame(np.full((4, 4, 4), 200, dtype=np.uint8))
    layers = [Layer(name=f"L{i}", frames=[tiny]) for i in range(OPEN_LAYERS)]
    return Project(width=4, height=4, info=[("FrameRate", "24.0")], clips=[Clip(name="Many", layers=layers)])


def open_times(path):
    buffer = bytearray(1 << 20)
    start = time.perf_counter()
    with open(path, "rb", buffering=0) as f:
        while f.readinto(buffer):
            pass
    read = time.perf_counter() - start
    start = time.perf_counter()
    f = VorlenFile(path)
    opened = time.perf_counter() - start
    f.close()
    return {"per_layer_us": opened / OPEN_LAYERS * 1e6, "ratio": opened / read}


def run(runs):
    rows = []
    w, h = CHAIN_SIZE

    med, _ = common.median_runs(runs, lambda: {str(k): v for k, v in chain_times().items()})
    times = [med[str(n)] for n in CHAIN_LENGTHS]
    for n, t in zip(CHAIN_LENGTHS, times):
        rows.append(ratio_row("on demand chain", f"{n} frames", "frames() time per frame", t / n * 1e6, unit=" us",
                              detail=f"{w}x{h}, key+previous, 1 MiB budget"))
    rows.append(exponent_row("on demand chain", "10/100/1000 frames", exponent(CHAIN_LENGTHS, times)))

    for layers in LAYER_COUNTS:
        def one():
            figures = {}
            for n, (pm, lbl) in position_major_times(layers).items():
                figures[f"pm{n}"], figures[f"lbl{n}"] = pm, lbl
            return figures
        med, spread = common.median_runs(runs, one)
        for n in POSITIONS:
            pm, lbl = med[f"pm{n}"], med[f"lbl{n}"]
            per = layers * n
            rows.append(ratio_row("position-major", f"{layers} layers x {n}", "per frame / layer by layer",
                                  pm / lbl, limit=1.5,
                                  detail=f"{pm / per * 1e3:.3f} vs {lbl / per * 1e3:.3f} ms per frame, {w}x{h}"))
        rows.append(exponent_row("position-major", f"{layers} layers, 10/40/160",
                                 exponent(POSITIONS, [med[f"pm{n}"] for n in POSITIONS])))

    for name, make in (("painted_sraw", lambda: Project(
            width=1920, height=1080, info=[("FrameRate", "24.0")],
            clips=[Clip(name="P", layers=[Layer(name="Paint", frames=painted_sraw_frames(8))])])),
                       ("line_art", lambda: scenes.line_art_project())):
        path = _project(f"get_{name}", make)
        med, spread = common.median_runs(runs, lambda: get_frame_ratio(path))
        rows.append(ratio_row("get_frame", name, "time / copy floor", med["ratio"], spread["ratio"], 1.2,
                              detail=f"get_frame {med['get_ms']:.2f} ms, copy {med['copy_ms']:.2f} ms per frame"))

    path = _project("open100k", _open_project)
    open_times(path)  # into the page cache
    med, spread = common.median_runs(runs, lambda: open_times(path))
    rows.append(ratio_row("open", f"{OPEN_LAYERS} layers", "time per layer", med["per_layer_us"],
                          spread["per_layer_us"], unit=" us",
                          detail=f"{med['ratio']:.3g}x a sequential read of the file (warm)"))
    return rows


if __name__ == "__main__":
    common.main_for(run, __doc__)

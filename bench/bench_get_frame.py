"""get_frame on a cached layer against a numpy copy of one frame (copy floor): the
mean time of get_frame over every entry of every layer, over the mean time of
copying a frame-sized array as often. Rows for the benchmark projects and for painted
SRAW frames of 32-, 50- and 64-pixel blocks at 1920 x 1080, every block the frame's own
(50 divides neither side: a strip of fill right of the last block column)."""

import time

import common
import corpus
import data
from common import ratio_row
from Vorlen import VorlenFile

PROJECTS = ("line_art", "painted")
PAINTED_SRAW = ("sraw32", "sraw50", "sraw64")  # corpus storages of the grain content
SOURCES = 4  # frames the copy floor copies from in turn
MIN_CALLS = 48  # a layer of fewer entries is read in several passes


def measure(manifest):
    got = copied = 0.0
    calls = 0
    with VorlenFile(manifest["path"]) as f:
        for record in manifest["layers"]:
            layer = f[record["clip"]][record["layer"]].cache_layer()
            numbers = [record["frame_offset"] + i for i in range(record["entries"])]
            numbers *= -(-MIN_CALLS // len(numbers))
            sources = [layer.get_frame(n) for n in numbers[:SOURCES]]
            # One untimed call of each first: the first frame-sized array the process takes
            # after the sources may be fresh memory from the system (13 ms here, against 1 ms
            # for a copy), which would fall on whichever side runs first.
            layer.get_frame(numbers[0])
            sources[0].copy()
            start = time.perf_counter()
            for n in numbers:
                layer.get_frame(n)
            got += time.perf_counter() - start
            start = time.perf_counter()
            for i in range(len(numbers)):
                sources[i % len(sources)].copy()
            copied += time.perf_counter() - start
            calls += len(numbers)
            del sources
            layer.release_layer()
    return {"ratio": got / copied, "get_ms": got / calls * 1e3, "copy_ms": copied / calls * 1e3}


def row(label, name, runs):
    manifest = data.ensure(name)
    med, spread = common.median_runs(runs, lambda: measure(manifest))
    return ratio_row("3 get_frame", label, "time / copy floor", med["ratio"], spread["ratio"], 1.2,
                     detail=f"get_frame {med['get_ms']:.2f} ms, copy {med['copy_ms']:.2f} ms per frame")


def run(runs):
    rows = [row(name, name, runs) for name in PROJECTS]
    rows += [row(f"grain {storage}", corpus.name("grain", storage), runs) for storage in PAINTED_SRAW]
    return rows


if __name__ == "__main__":
    common.main_for(run, __doc__)

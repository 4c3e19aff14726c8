"""cache_layer of every layer against what decoding must at least cost: Python's zlib
inflating the same compressed payloads (zlib floor) plus numpy filling one new
frame-sized array per stored frame and keeping it (write floor). Frame memory comes
fresh from the system for the reader and the floors alike, on huge pages where it is
written whole (see common.py)."""

import gc
import time
import zlib

import numpy as np

import common
import data
from common import ratio_row
from Vorlen import VorlenFile

PROJECTS = ("line_art", "painted")
TARGETS = {"line_art": ("floors", 0.4), "painted": ("zlib", 0.5)}


def payloads(manifest):
    """The compressed frame payloads of each layer, as bytes, read once."""
    with open(manifest["path"], "rb") as f:
        blob = f.read()
    return [[blob[o:o + n] for o, n in layer["spans"]] for layer in manifest["layers"]]


def inflate(payload):
    """Every zlib stream of a payload (a frame's czmp data may hold several in a row)."""
    out = []
    while payload:
        stream = zlib.decompressobj()
        out.append(stream.decompress(payload))
        payload = stream.unused_data if stream.eof else b""
    return out


def zlib_floor(layer_payloads):
    start = time.perf_counter()
    for payload in layer_payloads:
        inflate(payload)
    return time.perf_counter() - start


def write_floor(stored, height, width):
    start = time.perf_counter()
    kept = []
    for _ in range(stored):
        frame = np.empty((height, width, 4), dtype=np.uint8)
        frame.fill(0xFF)
        kept.append(frame)
    elapsed = time.perf_counter() - start
    del kept
    return elapsed


def measure(manifest, pieces):
    h, w = manifest["height"], manifest["width"]
    cache = inflate = write = 0.0
    with VorlenFile(manifest["path"]) as f:
        for record, layer_payloads in zip(manifest["layers"], pieces):
            layer = f[record["clip"]][record["layer"]]
            gc.collect()
            start = time.perf_counter()
            layer.cache_layer()
            cache += time.perf_counter() - start
            layer.release_layer()
            inflate += zlib_floor(layer_payloads)
            write += write_floor(record["stored"], h, w)
    return {"floors": cache / (inflate + write), "zlib": cache / inflate, "cache_s": cache, "zlib_s": inflate,
            "write_s": write}


def run(runs):
    rows = []
    for name in PROJECTS:
        manifest = data.ensure(name)
        pieces = payloads(manifest)
        med, spread = common.median_runs(runs, lambda: measure(manifest, pieces))
        kind, limit = TARGETS[name]
        detail = (f"cache_layer {med['cache_s'] * 1e3:.0f} ms, zlib {med['zlib_s'] * 1e3:.0f} ms, "
                  f"write {med['write_s'] * 1e3:.0f} ms")
        rows.append(ratio_row("1 cache_layer", name, "time / (zlib + write floor)", med["floors"], spread["floors"],
                              limit if kind == "floors" else None, detail=detail))
        rows.append(ratio_row("1 cache_layer", name, "time / zlib floor", med["zlib"], spread["zlib"],
                              limit if kind == "zlib" else None))
    return rows


if __name__ == "__main__":
    common.main_for(run, __doc__)

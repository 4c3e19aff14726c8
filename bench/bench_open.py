"""Opening the big project (over 1 GiB) against one sequential read of the file in
1 MiB pieces, both with the file in the page cache (it is read once first; no cache
is dropped), and the anonymous memory that opening adds (RssAnon growth, in a fresh
process; the pages of the mapping it touches count as RssFile, shown beside)."""

import os
import time

import common
import data
from common import MB, ratio_row
from Vorlen import VorlenFile

CHUNK = 1 << 20


def read_through(path):
    buffer = bytearray(CHUNK)
    view = memoryview(buffer)
    start = time.perf_counter()
    with open(path, "rb", buffering=0) as f:
        while f.readinto(view):
            pass
    return time.perf_counter() - start


def measure(path):
    read = read_through(path)
    start = time.perf_counter()
    f = VorlenFile(path)
    opened = time.perf_counter() - start
    f.close()
    mem = common.probe("open", path)
    return {"ratio": opened / read, "open_ms": opened * 1e3, "read_ms": read * 1e3,
            "anon_mb": mem["RssAnon"] / MB, "file_mb": mem["RssFile"] / MB}


def run(runs):
    manifest = data.ensure("big")
    path = manifest["path"]
    read_through(path)  # into the page cache
    med, spread = common.median_runs(runs, lambda: measure(path))
    size = f"{os.path.getsize(path) / 1e9:.2f} GB, {len(manifest['layers'])} layers"
    return [
        ratio_row("4 open", "big", "open time / sequential read (warm)", med["ratio"], spread["ratio"], 0.02,
                  detail=f"open {med['open_ms']:.1f} ms, read {med['read_ms']:.0f} ms ({size})"),
        ratio_row("4 open", "big", "RssAnon growth", med["anon_mb"], spread["anon_mb"], 16, unit=" MB",
                  detail=f"RssFile +{med['file_mb']:.1f} MB (mapped pages touched)"),
    ]


if __name__ == "__main__":
    common.main_for(run, __doc__)

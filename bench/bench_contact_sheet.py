"""Contact sheet of a 240-position clip of 16 line-art layers at 1920 x 1080 against one
cache_layer() of every layer (the floor: decoding each stored frame once, on all cores),
and the memory the sheet takes: the peak growth of a fresh process while it makes the
sheet, over the reader's budget (cache_bytes) plus the sheet's own pixels."""

import gc
import json
import os
import subprocess
import sys
import time

import common
import data
from common import MB, ratio_row
from vorlen_writer import scenes
from vorlen_writer.project import Clip, Layer, Project
from Vorlen import VorlenFile

LAYERS = 16
BUDGET = 128 << 20
TARGET = 1.5


def project():
    """Four line-art animations of 240 entries (keys, SRAW runs, holds, loops, ping-pong),
    each in four layers at other offsets: 16 layers over a 240-position clip."""
    layers = []
    for i in range(LAYERS):
        source = scenes.long_project(seed=3 + i % 4).clips[0].layers[0] if i < 4 else layers[i % 4]
        layers.append(Layer(name=f"Lines {i}", frame_offset=-(i // 4) * 7, repeat_in=1, repeat_out=1,
                            blend_mode=i % 12, frames=source.frames))
    return Project(width=1920, height=1080, info=[("FrameRate", "24.0")],
                   clips=[Clip(name="Sheet", fields=[("MarkIn", "1"), ("MarkInPosition", "0"), ("MarkOut", "1"),
                                                     ("MarkOutPosition", "239")], layers=layers)])


def ensure():
    path = common.DATA / "sheet.vorlen"
    stamp = common.DATA / "sheet.json"
    digest = data.writer_digest()
    if stamp.exists() and path.exists() and json.loads(stamp.read_text()) == {"writer": digest,
                                                                                "size": os.path.getsize(path)}:
        return path
    common.DATA.mkdir(parents=True, exist_ok=True)
    print("making benchmark project sheet ...", file=sys.stderr, flush=True)
    scenes.write_project(project(), path)
    stamp.write_text(json.dumps({"writer": digest, "size": os.path.getsize(path)}))
    return path


PEAK = """
import sys, Vorlen
def status(key):
    return next(int(l.split()[1]) * 1024 for l in open('/proc/self/status') if l.startswith(key + ':'))
f = Vorlen.VorlenFile(sys.argv[1], cache_bytes=int(sys.argv[2]), diagnostics="off")
before = status('VmRSS')
sheet = f[0].contact_sheet()
print(status('VmHWM') - before, sheet.nbytes)
"""


def measure(path):
    with VorlenFile(path, diagnostics="off") as f:
        layers = f[0].layers
        gc.collect()
        start = time.perf_counter()
        for layer in layers:
            layer.cache_layer()
        cache = time.perf_counter() - start
        for layer in layers:
            layer.release_layer()
    with VorlenFile(path, diagnostics="off") as f:
        gc.collect()
        start = time.perf_counter()
        sheet = f[0].contact_sheet()
        made = time.perf_counter() - start
        shape = sheet.shape
        del sheet
    env = dict(os.environ, PYTHONPATH=str(common.BUILD / "python"))
    peak, sheet_bytes = map(int, subprocess.run([sys.executable, "-c", PEAK, str(path), str(BUDGET)], check=True,
                                                capture_output=True, text=True, env=env).stdout.split())
    return {"ratio": made / cache, "sheet_s": made, "cache_s": cache, "memory": peak / (BUDGET + sheet_bytes),
            "peak_mb": peak / MB, "sheet_mb": sheet_bytes / MB, "shape": f"{shape[1]} x {shape[0]}"}


def run(runs):
    path = ensure()
    med, spread = common.median_runs(runs, lambda: measure(path))
    return [
        ratio_row("9 contact sheet", "16 x 240 line art", "sheet time / cache_layer of all layers", med["ratio"],
                  spread["ratio"], TARGET,
                  detail=f"sheet {med['sheet_s'] * 1e3:.0f} ms ({med['shape']}), "
                         f"cache_layer {med['cache_s'] * 1e3:.0f} ms"),
        ratio_row("9 contact sheet", "16 x 240 line art", "peak growth / (budget + sheet)", med["memory"],
                  spread["memory"], 1.0,
                  detail=f"peak +{med['peak_mb']:.0f} MB, budget {BUDGET / MB:.0f} MB, sheet {med['sheet_mb']:.0f} MB"),
    ]


if __name__ == "__main__":
    common.main_for(run, __doc__)

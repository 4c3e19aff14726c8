"""Memory probes, each run in a fresh interpreter by common.probe():

    probe.py held PATH            RSS growth from caching every layer of a project
    probe.py open PATH            RSS growth from opening a project
    probe.py iterate PATH N       peak RSS of showing every frame of each layer (N entries each)

Each prints one JSON line of figures in bytes."""

import json
import sys

import numpy as np  # noqa: F401  (loaded before the baseline is taken)

import common
from Vorlen import VorlenFile


def growth(before, after):
    return {k: after[k] - before[k] for k in ("VmRSS", "RssAnon", "RssFile")}


def held(path):
    before = common.proc_status()
    f = VorlenFile(path)
    opened = common.proc_status()
    layers = [layer.cache_layer() for clip in f.clips for layer in clip.layers]
    after = common.proc_status()
    out = growth(opened, after)
    out["peak"] = after["VmHWM"] - before["VmRSS"]
    del layers
    f.close()
    return out


def opened(path):
    before = common.proc_status()
    f = VorlenFile(path)
    after = common.proc_status()
    out = growth(before, after)
    out["peak"] = after["VmHWM"] - before["VmRSS"]
    out["clips"] = len(f.clips)
    f.close()
    return out


def iterate(path, entries):
    """Every frame of every layer, one at a time, by the layer's own iteration when the
    module has one, else by cache_layer and get_frame."""
    before = common.proc_status()
    shown, mode = 0, None
    with VorlenFile(path) as f:
        for clip in f.clips:
            for layer in clip.layers:
                if hasattr(layer, "frames"):
                    mode = "layer.frames()"
                    frames = layer.frames()
                elif hasattr(type(layer), "__iter__"):
                    mode = "for rgba in layer"
                    frames = layer
                else:
                    mode = "cache_layer + get_frame"
                    layer.cache_layer()
                    frames = (layer.get_frame(layer.frame_offset + i) for i in range(entries))
                for rgba in frames:
                    shown += rgba is not None
                layer.release_layer()
    after = common.proc_status()
    return {"peak": after["VmHWM"], "base": before["VmRSS"], "frames": shown, "mode": mode}


if __name__ == "__main__":
    common.quiet_native_stdout()
    task, args = sys.argv[1], sys.argv[2:]
    if task == "held":
        result = held(args[0])
    elif task == "open":
        result = opened(args[0])
    elif task == "iterate":
        result = iterate(args[0], int(args[1]))
    else:
        raise SystemExit(f"unknown probe {task}")
    print(json.dumps(result))

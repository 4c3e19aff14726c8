"""Reading past the budget: 8 layers of 1920 x 1080 key+previous chains (a key frame,
then SRAW frames whose blocks come from the key frame, from the previous frame or are
their own), read position-major (each position, every layer: a compositor's order)
against layer by layer, in the same run, at budgets of 0.5, 0.9, 1.1 and 2 times the
working set (per layer its key frame and the previous frame). A cliff shows as a ratio
far above 1 just under the working set."""

import os
import time

import common
from common import DATA, ratio_row
from Vorlen import VorlenFile
from vorlen_writer import scenes
from vorlen_writer.project import Clip, Layer, Project

from bench_on_demand import chain_after

SIZE = (1920, 1080)
LAYERS = 8
POSITIONS = 16
SHARES = (0.5, 0.9, 1.1, 2.0)
TARGETS = {0.5: 3.0, 0.9: 1.5, 1.1: 1.5, 2.0: 1.5}


def chain(count, width, height, block=64):
    return chain_after(scenes.PackedDbodFrame(scenes.painted_rgba(height, width, 0, grain=2, step=80)), count, width,
                       height, block)


def project_path():
    path = DATA / f"budget_chains_{LAYERS}x{POSITIONS}.vorlen"
    if not path.exists():
        DATA.mkdir(parents=True, exist_ok=True)
        w, h = SIZE
        frames = chain(POSITIONS, w, h)
        project = Project(width=w, height=h, info=[("FrameRate", "24.0")],
                          clips=[Clip(name="Chains", layers=[Layer(name=f"L{i}", frames=frames) for i in range(LAYERS)])])
        tmp = path.with_suffix(".part")
        scenes.write_project(project, tmp)
        os.replace(tmp, path)
    return path


def timed(path, budget, position_major):
    with VorlenFile(path, cache_bytes=budget) as f:
        layers = f[0].layers
        order = ([(layer, p) for p in range(POSITIONS) for layer in layers] if position_major
                 else [(layer, p) for layer in layers for p in range(POSITIONS)])
        start = time.perf_counter()
        for layer, p in order:
            layer.read_frame(p)
        return time.perf_counter() - start


def run(runs):
    path = project_path()
    w, h = SIZE
    working_set = LAYERS * 2 * w * h * 4
    rows = []
    for share in SHARES:
        budget = int(working_set * share)

        def one():
            by_layer = timed(path, budget, False)
            by_position = timed(path, budget, True)
            return {"ratio": by_position / by_layer, "pm": by_position, "ll": by_layer}

        med, spread = common.median_runs(runs, one)
        rows.append(ratio_row("budget", f"{LAYERS} chains x {POSITIONS}", f"{share:g}x working set: position-major / "
                              "layer by layer", med["ratio"], spread["ratio"], TARGETS[share],
                              detail=f"{budget / common.MB:.0f} MiB; position-major {med['pm'] * 1e3:.0f} ms, "
                                     f"layer by layer {med['ll'] * 1e3:.0f} ms"))
    return rows


if __name__ == "__main__":
    common.main_for(run, __doc__)

"""Exactness, once: every frame of the line-art and painted projects, read with
cache_layer and get_frame, against the pixels the writer put in."""

import numpy as np

import common
import data
from common import Row
from Vorlen import VorlenFile
from vorlen_writer import scenes

PROJECTS = ("line_art", "painted")


def first_mismatch(name):
    """None when every frame matches, else a description of the first that does not."""
    manifest = data.ensure(name)
    project = data.SCENES[name]()
    frames = 0
    with VorlenFile(manifest["path"]) as f:
        for c, clip in enumerate(project.clips):
            for l, layer in enumerate(clip.layers):
                target = f[c][l].cache_layer()
                for i, expected in enumerate(scenes.iter_expected(layer, project.width, project.height)):
                    n = layer.frame_offset + i
                    got = target.get_frame(n)
                    frames += 1
                    if expected is None:
                        continue
                    if got is None:
                        return f"layer {layer.name!r} frame {n}: no pixels", frames
                    if got.shape != expected.shape:
                        return f"layer {layer.name!r} frame {n}: shape {got.shape}, expected {expected.shape}", frames
                    if not np.array_equal(got, expected):
                        y, x = np.argwhere((got != expected).any(axis=2))[0]
                        return (f"layer {layer.name!r} frame {n}: pixel ({x}, {y}) is {tuple(got[y, x])}, "
                                f"expected {tuple(expected[y, x])}"), frames
                target.release_layer()
    return None, frames


def run(runs=1):
    rows = []
    for name in PROJECTS:
        problem, frames = first_mismatch(name)
        rows.append(Row("8 exactness", name, "every frame as written", "OK" if problem is None else "MISMATCH",
                        "OK", "yes" if problem is None else "NO", problem or f"{frames} frames"))
    return rows


if __name__ == "__main__":
    common.main_for(run, __doc__, once=True)

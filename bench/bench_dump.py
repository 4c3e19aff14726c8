"""The frame dump (`vorlen-dump -o DIR project`) per --compression setting, on all
cores and on one (--jobs 1), against Pillow saving the same arrays (from get_frame
after cache_layer) as PNG files with its defaults and against a `frames()` read of
every layer, in the same run.

Figures: frames per second (dump over Pillow); PNG bytes per frame (dump over Pillow,
on the same frames); the decode share of the one-core dump (its time per frame that
a `frames()` read takes, i.e. dump fps over read fps). The dump's time is the whole
command over every frame, decoding included; Pillow's only the saving, over every
k-th entry of each layer (Pillow is slow with grainy colour).

The corpus (corpus.py: line art, cel fills, grain, gradients, mixed layers on DBOD and
SRAW frames of several block sizes, and a 4K case; washes, scanned paper, screentones and
rendered light on DBOD and SRAW frames of 50-pixel blocks) is measured on all cores only,
every sixth frame (every second at 4K) saved by Pillow too.

Beside `small`'s bytes stands the order-0 floor of the same frames (png_floor): what
their filtered rows take in one Huffman code, the best of the five filters over each
whole frame; on grainy colour no deflate stream comes much under it."""

import subprocess
import time

import numpy as np

from PIL import Image

import common
import corpus
import data
from common import DUMP, ratio_row
from Vorlen import VorlenFile

PROJECTS = ("line_art", "painted")
EVERY = {"line_art": 4, "painted": 6}  # Pillow saves every k-th entry of each layer
# (compression, cores): "all" is the default --jobs, "one" is --jobs 1. `small` on one
# core adds little beyond its all-core figure and takes the longest.
RUNS = (("fast", "all"), ("fast", "one"), ("default", "all"), ("default", "one"), ("small", "all"))
CORPUS_RUNS = (("fast", "all"), ("default", "all"), ("small", "all"))
TARGETS = {"fast": (25, 1.5), "default": (8, 1.0), "small": (None, 0.9)}  # (fps over Pillow at least, bytes over Pillow at most)
SHARE_TARGET = {("painted", "fast"): 0.25}


def corpus_every(width):
    """Pillow saves four frames of each corpus project."""
    return (corpus.FRAMES if width <= 1920 else corpus.FRAMES_4K) // 4


def has_compression():
    """Builds from before --compression wrote `default` only, and took the cores of one
    project from a hidden --threads option."""
    return "--compression" in subprocess.run([str(DUMP), "--help"], capture_output=True, text=True).stdout


def sampled(record, every):
    return [record["frame_offset"] + i for i in range(0, record["entries"], every)]


def dump_file(out, layer_name, n):
    """The dump's file of frame n of the layer of that name (names are unique here)."""
    number = ("-" if n < 0 else "") + f"{abs(n):04d}"
    found = list(out.glob(f"*/{layer_name}/{layer_name}_filedump_{number}.png"))
    if len(found) != 1:
        raise RuntimeError(f"no single dump file for frame {n} of {layer_name}")
    return found[0]


def dump(path, out, compression, cores, new):
    args = [str(DUMP), "-o", str(out)]
    if new:
        args += ["--compression", compression] + (["--jobs", "1"] if cores == "one" else [])
    elif cores == "one":
        args += ["--threads=1"]
    start = time.perf_counter()
    done = subprocess.run([*args, path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        raise RuntimeError(f"vorlen-dump failed: {done.stderr.decode(errors='replace')}")
    files, _ = common.pngs(out)
    return files, elapsed


def pillow(manifest, out, every):
    files = 0
    elapsed = 0.0
    with VorlenFile(manifest["path"]) as f:
        for record in manifest["layers"]:
            layer = f[record["clip"]][record["layer"]].cache_layer()
            for n in sampled(record, every):
                rgba = layer.get_frame(n)
                start = time.perf_counter()
                Image.fromarray(rgba).save(out / f"l{record['layer']}_{n}.png")
                elapsed += time.perf_counter() - start
                files += 1
            layer.release_layer()
    _, size = common.pngs(out)
    return files, size, elapsed


def _filtered(rgba, kind):
    """The frame's rows under one PNG filter over the whole frame, as bytes mod 256."""
    x = rgba.reshape(rgba.shape[0], -1).astype(np.int16)
    a = np.zeros_like(x)
    a[:, 4:] = x[:, :-4]
    b = np.zeros_like(x)
    b[1:] = x[:-1]
    if kind == "none":
        return x & 255
    if kind == "sub":
        return (x - a) & 255
    if kind == "up":
        return (x - b) & 255
    if kind == "average":
        return (x - ((a + b) >> 1)) & 255
    c = np.zeros_like(x)
    c[1:, 4:] = x[:-1, :-4]
    p = a + b - c
    pa, pb, pc = np.abs(p - a), np.abs(p - b), np.abs(p - c)
    return (x - np.where((pa <= pb) & (pa <= pc), a, np.where(pb <= pc, b, c))) & 255


def png_floor(manifest, every):
    """The bytes (summed over the frames Pillow saves) of the smallest order-0 entropy of
    their filtered rows, over the five PNG filters each applied to a whole frame, and the
    filter most often the smallest: about the least a deflate stream of one Huffman code
    per frame can take when no repeats are worth a match (grain), as a PNG's bytes are
    interleaved R, G, B, A and deflate has one code for all four."""
    total = 0.0
    best = {}
    with VorlenFile(manifest["path"]) as f:
        for record in manifest["layers"]:
            layer = f[record["clip"]][record["layer"]].cache_layer()
            for n in sampled(record, every):
                rgba = layer.get_frame(n)
                sizes = {}
                for kind in ("none", "sub", "up", "average", "paeth"):
                    counts = np.bincount(_filtered(rgba, kind).ravel(), minlength=256).astype(np.float64)
                    p = counts[counts > 0] / counts.sum()
                    sizes[kind] = -(p * np.log2(p)).sum() * counts.sum() / 8 + rgba.shape[0]
                kind = min(sizes, key=sizes.get)
                best[kind] = best.get(kind, 0) + 1
                total += sizes[kind]
            layer.release_layer()
    return total, max(best, key=best.get)


def read_all(manifest):
    """Frames per second of `frames()` over every layer, from a freshly opened file."""
    frames = 0
    start = time.perf_counter()
    with VorlenFile(manifest["path"]) as f:
        for record in manifest["layers"]:
            for _ in f[record["clip"]][record["layer"]].frames():
                frames += 1
    return frames / (time.perf_counter() - start)


def measure(manifest, every, runs, new):
    p_files, p_bytes, p_time = pillow(manifest, common.scratch_dir("pillow"), every)
    p_fps = p_files / p_time
    figures = {"p_fps": p_fps, "p_kb": p_bytes / p_files / 1e3, "read_fps": read_all(manifest)}
    for compression, cores in runs:
        out = common.scratch_dir("dump")
        d_files, d_time = dump(manifest["path"], out, compression, cores, new)
        d_fps = d_files / d_time
        key = f"{compression}/{cores}"
        figures[key + " fps"] = d_fps / p_fps
        figures[key + " d_fps"] = d_fps
        figures[key + " share"] = d_fps / figures["read_fps"]
        if cores == "all":
            d_bytes = sum(dump_file(out, r["name"], n).stat().st_size for r in manifest["layers"]
                          for n in sampled(r, every))
            figures[key + " bytes"] = d_bytes / p_bytes
            figures[key + " d_kb"] = d_bytes / p_files / 1e3
    figures["frames"] = d_files
    figures["sampled"] = p_files
    return figures


def run(runs, projects=None):
    """Rows of every project (or of the `projects` named: benchmark or corpus names)."""
    new = has_compression()
    plan = RUNS if new else (("default", "all"), ("default", "one"))
    cases = [(name, EVERY[name], plan, name) for name in PROJECTS]
    cases += [(name, corpus_every(w), CORPUS_RUNS if new else plan, f"{kind} {storage}" + (" 4K" if w > 1920 else ""))
              for name, kind, storage, w, _ in corpus.cases()]
    rows = []
    for name, every, plan, label in cases:
        if projects is not None and name not in projects:
            continue
        manifest = data.ensure(name)
        med, spread = common.median_runs(runs, lambda: measure(manifest, every, plan, new))
        rows += project_rows(label, plan, med, spread)
        if any(compression == "small" for compression, _ in plan):
            floor, kind = png_floor(manifest, every)
            p_bytes = med["p_kb"] * 1e3 * med["sampled"]
            rows.append(ratio_row("5 dump", label, "small: order-0 floor / Pillow's bytes", floor / p_bytes,
                                  detail=f"{floor / med['sampled'] / 1e3:.0f} kB per frame, most often "
                                         f"filtered by {kind}"))
    for folder in ("dump", "pillow"):
        common.scratch_dir(folder).rmdir()
    return rows


def project_rows(name, plan, med, spread):
    rows = []
    for compression, cores in plan:
        key = f"{compression}/{cores}"
        fps_floor, bytes_ceiling = TARGETS.get(compression, (None, None))
        rows.append(ratio_row("5 dump", name, f"{key} core(s): fps / Pillow fps", med[key + " fps"],
                              spread[key + " fps"], fps_floor if cores == "all" else None, above=True,
                              detail=f"dump {med[key + ' d_fps']:.2f} fps ({med['frames']} frames), "
                                     f"Pillow {med['p_fps']:.2f} fps ({med['sampled']} frames)"))
        if cores == "all":
            rows.append(ratio_row("5 dump", name, f"{compression}: PNG bytes / Pillow's", med[key + " bytes"],
                                  spread[key + " bytes"], bytes_ceiling,
                                  detail=f"dump {med[key + ' d_kb']:.0f} kB, Pillow {med['p_kb']:.0f} kB "
                                         f"per frame (the same {med['sampled']} frames)"))
        else:
            rows.append(ratio_row("5 dump", name, f"{compression}/one core: decode share", med[key + " share"],
                                  spread[key + " share"], SHARE_TARGET.get((name, compression)), above=True,
                                  detail=f"frames() reads {med['read_fps']:.1f} fps"))
    return rows


if __name__ == "__main__":
    # python bench/bench_dump.py [--runs N] [PROJECT ...]: benchmark or corpus project names
    import sys
    names = [a for a in sys.argv[1:] if not a.startswith("-") and not a.isdigit()]
    sys.argv[1:] = [a for a in sys.argv[1:] if a not in names]
    common.main_for(lambda runs: run(runs, names or None), __doc__)

"""The frame dump (`vorlen-dump -o DIR project`) against Pillow saving the same
arrays (from get_frame after cache_layer) as PNG files with its defaults, in the same
run: frames per second (dump over Pillow) and PNG bytes per frame (dump over
Pillow). The dump's time is the whole command over every frame, decoding included;
Pillow's only the saving, over every k-th entry of each layer (Pillow is slow with
grainy colour), and the bytes are compared on those same frames."""

import subprocess
import time

from PIL import Image

import common
import data
from common import DUMP, ratio_row
from Vorlen import VorlenFile

PROJECTS = ("line_art", "painted")
EVERY = {"line_art": 4, "painted": 6}  # Pillow saves every k-th entry of each layer


def sampled(record, every):
    return [record["frame_offset"] + i for i in range(0, record["entries"], every)]


def dump_file(out, layer_name, n):
    """The dump's file of frame n of the layer of that name (names are unique here)."""
    number = ("-" if n < 0 else "") + f"{abs(n):04d}"
    found = list(out.glob(f"*/{layer_name}/{layer_name}_filedump_{number}.png"))
    if len(found) != 1:
        raise RuntimeError(f"no single dump file for frame {n} of {layer_name}")
    return found[0]


def dump(path, out):
    start = time.perf_counter()
    done = subprocess.run([str(DUMP), "-o", str(out), path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        raise RuntimeError(f"vorlen-dump failed: {done.stderr.decode(errors='replace')}")
    files, size = common.pngs(out)
    return files, size, elapsed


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


def measure(manifest, every):
    out = common.scratch_dir("dump")
    d_files, _, d_time = dump(manifest["path"], out)
    d_bytes = sum(dump_file(out, r["name"], n).stat().st_size for r in manifest["layers"] for n in sampled(r, every))
    p_files, p_bytes, p_time = pillow(manifest, common.scratch_dir("pillow"), every)
    d_fps, p_fps = d_files / d_time, p_files / p_time
    return {"fps": d_fps / p_fps, "bytes": d_bytes / p_bytes, "d_fps": d_fps, "p_fps": p_fps,
            "d_kb": d_bytes / p_files / 1e3, "p_kb": p_bytes / p_files / 1e3, "frames": d_files,
            "sampled": p_files}


def run(runs):
    rows = []
    for name in PROJECTS:
        manifest = data.ensure(name)
        med, spread = common.median_runs(runs, lambda: measure(manifest, EVERY[name]))
        rows.append(ratio_row("5 dump", name, "fps / Pillow fps", med["fps"], spread["fps"], 2, above=True,
                              detail=f"dump {med['d_fps']:.2f} fps ({med['frames']} frames), "
                                     f"Pillow {med['p_fps']:.2f} fps ({med['sampled']} frames)"))
        rows.append(ratio_row("5 dump", name, "PNG bytes / Pillow's", med["bytes"], spread["bytes"], 1,
                              detail=f"dump {med['d_kb']:.0f} kB, Pillow {med['p_kb']:.0f} kB per frame "
                                     f"(the same {med['sampled']} frames)"))
    for folder in ("dump", "pillow"):
        common.scratch_dir(folder).rmdir()
    return rows


if __name__ == "__main__":
    common.main_for(run, __doc__)

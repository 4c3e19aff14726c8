"""The benchmark projects, made with the writer's scenes and kept under
build/bench-data (a JSON manifest beside each file); they are made again when the
writer's code changes. `python bench/data.py` makes them all."""

import functools
import hashlib
import json
import os
import sys
import time
from pathlib import Path

import common  # noqa: F401  (puts the writer on sys.path)
import corpus
from common import DATA, ROOT

from vorlen_writer import scenes

BATCH_COUNT = 40
BATCH_DAMAGED = 17  # this batch project is cut off in the middle of a frame chunk list


def writer_digest():
    """A hash of the writer's code and the corpus': cached projects are made again when they change."""
    h = hashlib.sha256()
    for path in [*sorted((ROOT / "writer" / "vorlen_writer").glob("*.py")), ROOT / "bench" / "corpus.py"]:
        h.update(path.name.encode() + path.read_bytes())
    return h.hexdigest()[:16]


@functools.cache
def line_art():
    return scenes.line_art_project()


@functools.cache
def painted():
    return scenes.painted_project()


@functools.cache
def big():
    return scenes.big_project(painted=painted().clips[0].layers[0].frames, line_layers=line_art().clips[0].layers)


@functools.cache
def long():
    return scenes.long_project()


# A walk cycle of 8 drawings looped, drawings held for 24 positions, a blink ping-ponged:
# the timing of a cut-out scene, where few stored frames show at many positions.
HELD_PATTERNS = (
    ("Walk", "K S7 L8x88"),
    ("Hold", "K H23 K H23 K H23 K H23"),
    ("Blink", "K S3 P4x40 K S3 P4x40"),
)


@functools.cache
def held():
    return scenes.line_art_project(patterns=HELD_PATTERNS, clip_name="Held")


SCENES = {"line_art": line_art, "painted": painted, "big": big, "long": long, "held": held, **corpus.SCENES}


def _layer_records(project, layout):
    out = []
    for c, clip in enumerate(project.clips):
        for l, layer in enumerate(clip.layers):
            entries = len(scenes.expected_sources(layer.frames))
            out.append({"clip": c, "layer": l, "name": layer.name, "frame_offset": layer.frame_offset,
                        "entries": entries, "stored": layer.stored_frame_count(),
                        "spans": scenes.frame_payload_spans(layout, c, l)})
    return out


def _manifest_path(name):
    return DATA / f"{name}.json"


def _cached(name):
    path = _manifest_path(name)
    if not path.exists():
        return None
    manifest = json.loads(path.read_text())
    if manifest.get("writer") != writer_digest():
        return None
    files = manifest["files"] if "files" in manifest else [manifest["path"]]
    sizes = manifest["sizes"] if "sizes" in manifest else [manifest["size"]]
    if not all(Path(p).exists() and os.path.getsize(p) == s for p, s in zip(files, sizes)):
        return None
    return manifest


def _make(name):
    DATA.mkdir(parents=True, exist_ok=True)
    if name == "batch":
        return _make_batch()
    project = SCENES[name]()
    path = DATA / f"{name}.vorlen"
    layout = scenes.write_project(project, path)
    return {"writer": writer_digest(), "path": str(path), "size": os.path.getsize(path),
            "width": project.width, "height": project.height, "layers": _layer_records(project, layout)}


def _make_batch():
    folder = DATA / "batch"
    folder.mkdir(parents=True, exist_ok=True)
    files, sizes, damaged = [], [], None
    for i in range(BATCH_COUNT):
        path = folder / f"shot{i:02d}.vorlen"
        layout = scenes.write_project(scenes.small_project(i), path)
        if i == BATCH_DAMAGED:
            part = next(p for p in layout if p.name == "clip0.layer0.frame5.data")
            os.truncate(path, part.offset + part.length // 2)
            damaged = str(path)
        files.append(str(path))
        sizes.append(os.path.getsize(path))
    return {"writer": writer_digest(), "files": files, "sizes": sizes, "damaged": damaged}


def ensure(name, quiet=False):
    """The manifest of a benchmark project, made first when missing or stale."""
    manifest = _cached(name)
    if manifest is None:
        if not quiet:
            print(f"making benchmark project {name} ...", file=sys.stderr, flush=True)
        started = time.perf_counter()
        manifest = _make(name)
        _manifest_path(name).write_text(json.dumps(manifest))
        if not quiet:
            size = manifest.get("size", sum(manifest.get("sizes", [])))
            print(f"  {name}: {size / 1e6:.1f} MB in {time.perf_counter() - started:.0f} s", file=sys.stderr,
                  flush=True)
    return manifest


def ensure_all():
    for name in ("line_art", "painted", "big", "long", "held", "batch"):
        ensure(name)


if __name__ == "__main__":
    ensure_all()

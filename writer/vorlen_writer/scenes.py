"""Larger scenes for benchmarks and end-to-end tests: line art (strokes on transparency,
SRAW frames that reuse the blocks of earlier frames), painted colour (opaque, grainy,
poorly compressible), projects written straight to a file, and the expected pixels of
a layer entry by entry with bounded memory.

Everything is deterministic: the same arguments give the same pixels and bytes (no
random generator is used; grain and shapes come from an integer hash).
"""

import numpy as np

from .frames import DbodFrame, RepeatFrame, SrawFrame
from .project import Clip, Layer, Part, Project
from .timeline import compose_sraw, expected_sources

INK = (24, 22, 38)  # stroke colour of line art; coverage goes into alpha


# --- deterministic numbers -------------------------------------------------------------

def hash_u32(values, seed=0):
    """A well-mixed uint32 per element of the integer array `values` (same shape)."""
    v = np.asarray(values).astype(np.uint32) * np.uint32(0x9E3779B1)
    v ^= np.uint32((seed * 0x85EBCA77 + 0x165667B1) & 0xFFFFFFFF)
    v ^= v >> np.uint32(16)
    v *= np.uint32(0x7FEB352D)
    v ^= v >> np.uint32(15)
    v *= np.uint32(0x846CA68B)
    v ^= v >> np.uint32(16)
    return v


def _unit(seed, count):
    """`count` floats in [0, 1) from `seed`."""
    return hash_u32(np.arange(count), seed).astype(np.float64) / 2.0**32


# --- line art ----------------------------------------------------------------------------

class PackedDbodFrame(DbodFrame):
    """A DbodFrame that compresses once: its pieces are kept after the first call, so
    one frame object can be written into many layers and projects cheaply."""

    def pieces(self):
        if getattr(self, "_pieces", None) is None:
            self._pieces = super().pieces()
        return self._pieces


class PackedSrawFrame(SrawFrame):
    """An SrawFrame that compresses once (see PackedDbodFrame).

    Line art keeps only its new blocks in `rgba` (the rest stays zero and is never
    touched, so the array costs little memory): the blocks given by `references` show
    what the reference yields.
    """

    def pieces(self):
        if getattr(self, "_pieces", None) is None:
            self._pieces = super().pieces()
        return self._pieces


def draw_strokes(coverage, xs, ys, radius):
    """Stamps anti-aliased round pens of `radius` pixels (one value, or one per point)
    at the points (xs, ys) into `coverage`, a (h, w) uint8 array, keeping the larger
    coverage per pixel."""
    h, w = coverage.shape
    xs = np.asarray(xs, dtype=np.float64)
    ys = np.asarray(ys, dtype=np.float64)
    radius = np.broadcast_to(np.asarray(radius, dtype=np.float64), xs.shape)
    keep = (xs > -radius - 2) & (xs < w + radius + 2) & (ys > -radius - 2) & (ys < h + radius + 2)
    xs, ys, radius = xs[keep], ys[keep], radius[keep]
    if xs.size == 0:
        return
    reach = int(np.ceil(radius.max())) + 1
    dy, dx = (v.reshape(1, -1) for v in np.mgrid[-reach:reach + 1, -reach:reach + 1])
    px = np.floor(xs).astype(np.int64)[:, None] + dx
    py = np.floor(ys).astype(np.int64)[:, None] + dy
    dist = np.hypot(px + 0.5 - xs[:, None], py + 0.5 - ys[:, None])
    value = np.clip((radius[:, None] + 0.5 - dist) * 255.0, 0, 255).astype(np.uint8)
    ok = (value > 0) & (px >= 0) & (px < w) & (py >= 0) & (py < h)
    np.maximum.at(coverage.reshape(-1), py[ok] * w + px[ok], value[ok])


def _curve_points(points, spacing=0.6):
    """Points along the polyline through `points` ((n, 2) array), about `spacing` apart."""
    points = np.asarray(points, dtype=np.float64)
    seg = np.diff(points, axis=0)
    counts = np.maximum(1, (np.hypot(seg[:, 0], seg[:, 1]) / spacing).astype(np.int64))
    index = np.repeat(np.arange(len(seg)), counts)
    starts = np.repeat(np.cumsum(counts) - counts, counts)
    t = (np.arange(counts.sum()) - starts) / np.repeat(counts, counts)
    pts = np.concatenate([points[index] + t[:, None] * seg[index], points[-1:]])
    return pts[:, 0], pts[:, 1]


class _Pen:
    """Collects strokes and draws them in one pass."""

    def __init__(self):
        self.xs, self.ys, self.radii = [], [], []

    def line(self, points, radius):
        xs, ys = _curve_points(points)
        self.xs.append(xs)
        self.ys.append(ys)
        self.radii.append(np.full(xs.shape, radius))

    def draw(self, coverage):
        if self.xs:
            draw_strokes(coverage, np.concatenate(self.xs), np.concatenate(self.ys), np.concatenate(self.radii))


def _wobbly_ellipse(cx, cy, rx, ry, seed, turns=1.0, samples=96):
    u = _unit(seed, 4)
    t = np.linspace(0, 2 * np.pi * turns, samples)
    wob = 1 + 0.08 * np.sin(3 * t + u[0] * 6) + 0.05 * np.sin(5 * t + u[1] * 6)
    return np.stack([cx + rx * wob * np.cos(t + u[2]), cy + ry * wob * np.sin(t + u[3])], axis=1)


def _bezier(p0, p1, p2, samples=48):
    t = np.linspace(0, 1, samples)[:, None]
    return (1 - t) ** 2 * np.asarray(p0) + 2 * (1 - t) * t * np.asarray(p1) + t**2 * np.asarray(p2)


def line_art_background(height, width, seed, shapes=None):
    """Coverage (h, w) uint8 of a still drawing: outlines, curves and some hatching."""
    coverage = np.zeros((height, width), dtype=np.uint8)
    pen = _Pen()
    scale = min(width, height)
    shapes = max(4, (width * height) // 60000) if shapes is None else shapes
    u = _unit(seed * 7919 + 1, shapes * 8)
    for i in range(shapes):
        a = u[i * 8:(i + 1) * 8]
        cx, cy = a[0] * width, a[1] * height
        kind = i % 3
        if kind == 0:
            rx, ry = (0.04 + 0.10 * a[2]) * scale, (0.04 + 0.10 * a[3]) * scale
            pts = _wobbly_ellipse(cx, cy, rx, ry, seed * 31 + i)
        elif kind == 1:
            span = (0.1 + 0.25 * a[2]) * scale
            pts = _bezier((cx, cy), (cx + span * (a[4] - 0.5) * 2, cy - span * a[5]),
                          (cx + span * (a[3] - 0.3), cy + span * (a[6] - 0.5)))
        else:  # a few hatching strokes
            span = (0.03 + 0.05 * a[2]) * scale
            for j in range(5):
                x0 = cx + j * span * 0.3
                pen.line([(x0, cy), (x0 + span * 0.6, cy + span)], 0.8)
            continue
        pen.line(pts, 1.0 + 1.5 * a[7])
    pen.draw(coverage)
    return coverage


def line_art_rgba(coverage, ink=INK):
    """RGBA of line art: the ink colour where coverage > 0 with coverage as alpha,
    transparent (all zero) elsewhere."""
    rgba = np.zeros(coverage.shape + (4,), dtype=np.uint8)
    drawn = coverage > 0
    rgba[drawn, :3] = ink
    rgba[..., 3] = coverage
    return rgba


def _moving_parts(coverage, t, seed):
    """Draws the animated parts of a line-art frame at time step `t`: a bouncing ball
    and a sketchy figure that drifts and redraws its strokes every step, each small
    next to the frame."""
    h, w = coverage.shape
    scale = min(w, h)
    u = _unit(seed * 104729 + 3, 8)
    r = 0.03 * scale
    x = (0.1 + 0.3 * u[0]) * w + (t * 0.005 * scale) % (0.3 * w)
    y = (0.55 + 0.2 * u[1]) * h - abs(np.sin(t * 0.35 + u[2] * 3)) * 0.08 * h
    pen = _Pen()
    pen.line(_wobbly_ellipse(x, y, r, r * 0.9, seed + 5), 1.6)
    # The figure: an outline, hatching and scribbles whose wobble changes every step.
    size = 0.08 * scale
    fx = (0.55 + 0.2 * u[3]) * w + (t * 0.003 * scale) % (0.15 * w)
    fy = (0.2 + 0.3 * u[4]) * h
    pen.line(_wobbly_ellipse(fx, fy, size, size * 1.2, seed * 131 + t), 1.8)
    v = _unit(seed * 7 + t * 65537, 48)
    for j in range(12):
        ax = fx - size * 0.7 + j * size * 0.12
        pen.line([(ax, fy - size * 0.6 * (0.6 + 0.4 * v[j])),
                  (ax + size * 0.25 * (v[j + 12] - 0.2), fy + size * 0.7 * (0.6 + 0.4 * v[j + 24]))],
                 0.7 + 0.6 * v[j + 36])
    for j in range(4):
        tt = np.linspace(0, 1, 80)
        px = fx - size * 0.8 + size * 1.6 * tt
        py = fy + size * (0.3 * j - 0.45) + size * 0.12 * np.sin(tt * (9 + 4 * v[j]) + t * 0.7 + j)
        pen.line(np.stack([px, py], axis=1), 0.9)
    pen.draw(coverage)


def parse_pattern(pattern):
    """Tokens of a layer pattern: "K" a DBOD key frame (a new drawing), "S" an SRAW
    frame, "S12" twelve of them, "H" a hold, "L3x4" a loop over the 3 entries before it
    shown for 4 entries, "P3x4" the same as ping-pong. Returns [(kind, a, b)]."""
    out = []
    for token in pattern.split():
        kind, rest = token[0], token[1:]
        if kind in "KH":
            out += [(kind, 0, 0)] * (int(rest) if rest else 1)
        elif kind == "S":
            out.append(("S", int(rest) if rest else 1, 0))
        elif kind in "LP":
            window, count = (int(v) for v in rest.split("x"))
            if window < 2 or count < 1:
                raise ValueError(f"bad repeat token {token!r}")
            out.append((kind, window, count))
        else:
            raise ValueError(f"bad pattern token {token!r}")
    return out


def pattern_counts(pattern):
    """(entries, stored frames) of a layer pattern."""
    entries = stored = 0
    for kind, a, b in parse_pattern(pattern):
        if kind == "K":
            entries, stored = entries + 1, stored + 1
        elif kind == "S":
            entries, stored = entries + a, stored + a
        elif kind == "H":
            entries += 1
        else:
            entries += b
    return entries, stored


def line_art_frames(width, height, pattern, seed=0, block_size=64, ink=INK):
    """Frames of a line-art layer following `pattern` (see parse_pattern).

    A key frame draws a new still drawing with the animated parts and stores it whole
    (DBOD). Each SRAW frame advances the animation one step and stores as pixels only
    the blocks that differ from the previous stored frame; its other blocks are
    references: to the last key frame where they still show it, else to the previous
    stored frame. Only the frames' new blocks are kept in memory.
    """
    if block_size < 1 or block_size > width:
        raise ValueError(f"block size {block_size} gives no block grid for width {width}")
    per_row, rows = width // block_size, -(-height // block_size)
    frames = []
    background = key_canvas = prev_canvas = None
    key_position = position = 0
    scene = t = 0

    def canvas_at():
        coverage = background.copy()
        _moving_parts(coverage, t, seed * 17 + scene)
        return coverage

    def blocks_equal(a, b):
        """(rows, per_row) bools: whether grid blocks of coverage a and b are the same."""
        diff = a[:, :per_row * block_size] != b[:, :per_row * block_size]
        pad = rows * block_size - height
        if pad:
            diff = np.concatenate([diff, np.zeros((pad, diff.shape[1]), dtype=bool)])
        return ~diff.reshape(rows, block_size, per_row, block_size).any(axis=(1, 3))

    for kind, a, b in parse_pattern(pattern):
        if kind == "K":
            background = line_art_background(height, width, seed * 1000 + scene)
            canvas = canvas_at()
            frames.append(PackedDbodFrame(line_art_rgba(canvas, ink)))
            key_canvas, key_position = canvas, position
            prev_canvas = canvas
            position += 1
            scene += 1
            t += 1
        elif kind == "S":
            if prev_canvas is None:
                raise ValueError("an SRAW frame needs a key frame before it")
            for _ in range(a):
                canvas = canvas_at()
                same_key = blocks_equal(canvas, key_canvas).reshape(-1)
                same_prev = blocks_equal(canvas, prev_canvas).reshape(-1)
                kept = np.zeros((height, width, 4), dtype=np.uint8)  # untouched pages cost nothing
                references = {}
                for k in range(per_row * rows):
                    if same_key[k]:
                        references[k] = (position - key_position, k)
                    elif same_prev[k]:
                        references[k] = (1, k)
                    else:
                        y0, x0 = (k // per_row) * block_size, (k % per_row) * block_size
                        block = canvas[y0:y0 + block_size, x0:x0 + block_size]
                        kept[y0:y0 + block_size, x0:x0 + block_size] = line_art_rgba(block, ink)
                frames.append(PackedSrawFrame(kept, block_size=block_size, references=references))
                prev_canvas = canvas
                position += 1
                t += 1
        elif kind == "H":
            frames.append(RepeatFrame(mode=1, count=0))
        else:
            mode = 1 if kind == "L" else 4
            frames.append(RepeatFrame(mode=mode, count=a))
            frames += [RepeatFrame(mode=mode, count=1) for _ in range(b - 1)]
    return frames


def new_block_share(frames):
    """Share of SRAW grid blocks stored as pixels (not references) among `frames`."""
    total = new = 0
    for frame in frames:
        if isinstance(frame, SrawFrame):
            total += frame.block_count
            new += frame.block_count - len(frame.references)
    return new / total if total else 0.0


# --- painted colour ------------------------------------------------------------------

def painted_rgba(height, width, seed, grain=4, step=40):
    """Opaque grainy colour: broad flat areas of colour (smooth fields cut into steps of
    `step` levels) that move with `seed`, plus a grain of +-`grain` per channel from an
    integer hash. About half of the run-length data survives zlib."""
    u = _unit(seed * 48611 + 9, 9)
    y = np.linspace(0, 1, height, dtype=np.float32)[:, None]
    x = np.linspace(0, 1, width, dtype=np.float32)[None, :]
    shift = np.float32(seed * 0.05)
    rgba = np.empty((height, width, 4), dtype=np.uint8)
    noise = hash_u32(np.arange(height * width, dtype=np.uint32), seed).reshape(height, width)
    for c in range(3):
        field = (np.sin((x * (1 + u[c]) + shift) * 6.283 + u[c + 3] * 6)
                 * np.cos((y * (1 + 2 * u[c + 6]) - shift) * 6.283))
        base = np.round((128 + 90 * field) / step) * step
        g = ((noise >> np.uint32(8 * c)) & np.uint32(0xFF)).astype(np.int16) % (2 * grain + 1) - grain
        rgba[..., c] = np.clip(base + g, 0, 255).astype(np.uint8)
    rgba[..., 3] = 255
    return rgba


class PaintedFrame(PackedDbodFrame):
    """A DBOD frame of painted colour whose pixels are made when asked for and not kept
    (`rgba` is computed on each access); pieces are kept once compressed."""

    def __init__(self, height, width, seed, grain=4):
        self.height, self.width, self.seed, self.grain = height, width, seed, grain
        self.streams, self.continuation, self.header = 1, 0, None

    @property
    def rgba(self):
        return painted_rgba(self.height, self.width, self.seed, self.grain)


# --- whole projects --------------------------------------------------------------------

LINE_ART_PATTERNS = (
    ("Ink", "K S21 H H K S20 L3x3"),
    ("Shade", "K S14 P3x3 S14 K S13 H H"),
    ("FX", "K S13 L4x4 S14 H K S13 H"),
)


def line_art_project(width=1920, height=1080, patterns=LINE_ART_PATTERNS, block_size=64, seed=0,
                     clip_name="Lines"):
    """A project of line-art layers, one per (name, pattern) in `patterns`. With the
    defaults: 3 layers of 48 entries, 128 stored frames (6 of them DBOD key frames),
    holds, loop and ping-pong runs."""
    layers = [
        Layer(name=name, frame_offset=0, repeat_out=1,
              frames=line_art_frames(width, height, pattern, seed=seed * 10 + i, block_size=block_size))
        for i, (name, pattern) in enumerate(patterns)
    ]
    return Project(width=width, height=height, info=[("FrameRate", "24.0")],
                   clips=[Clip(name=clip_name, layers=layers)])


def painted_frames(width, height, count, seed=0, grain=4):
    return [PaintedFrame(height, width, seed * 1000 + i, grain) for i in range(count)]


def painted_project(width=1920, height=1080, frames=26, seed=0, grain=4, frame_objects=None):
    """One layer of `frames` DBOD frames of painted colour (poorly compressible)."""
    frame_objects = painted_frames(width, height, frames, seed, grain) if frame_objects is None else frame_objects
    layer = Layer(name="Paint", frames=list(frame_objects))
    return Project(width=width, height=height, info=[("FrameRate", "24.0")],
                   clips=[Clip(name="Painted", layers=[layer])])


def big_project(width=1920, height=1080, clips=4, painted_layers=8, frames_per_layer=9, painted=None,
                line_layers=None, seed=0):
    """Many clips of many layers over a small set of painted frames reused (each
    painted layer shows `frames_per_layer` of them, then a hold and a loop run), with
    the line-art layers `line_layers` (Layer objects, reused) in every clip. With the
    defaults and 26 painted 1920 x 1080 frames of about 4 MB it is over 1 GiB."""
    painted = painted_frames(width, height, 26, seed) if painted is None else list(painted)
    line_layers = list(line_layers or [])
    out = []
    for c in range(clips):
        layers = []
        for n in range(painted_layers):
            start = (c * painted_layers + n) * 5
            frames = [painted[(start + i) % len(painted)] for i in range(frames_per_layer)]
            frames += [RepeatFrame(mode=1, count=0), RepeatFrame(mode=1, count=3), RepeatFrame(mode=1, count=1)]
            layers.append(Layer(name=f"Paint{c}_{n}", frame_offset=c, frames=frames))
        out.append(Clip(name=f"Scene{c}", layers=layers + line_layers))
    return Project(width=width, height=height, info=[("FrameRate", "24.0")], clips=out)


def long_pattern(entries=240, segment=40):
    """A line-art pattern of `entries` entries: segments of a key frame, SRAW frames
    and four repeat entries (holds, a loop run or a ping-pong run in turn)."""
    if entries % segment or segment < 6:
        raise ValueError("entries must be a multiple of a segment of at least 6")
    tails = ("H H H H", "L3x4", "P3x4")
    return " ".join(f"K S{segment - 5} {tails[i % 3]}" for i in range(entries // segment))


def long_project(width=1920, height=1080, entries=240, segment=40, block_size=64, seed=3):
    """One line-art layer of `entries` entries (see long_pattern)."""
    return line_art_project(width, height, (("Long", long_pattern(entries, segment)),), block_size, seed,
                            clip_name="Long")


def small_project(index, width=512, height=288, block_size=64):
    """A small project of a batch: a line-art layer of 14 entries and a painted layer
    of 2 frames, different for every `index`."""
    lines = Layer(name="Lines", frames=line_art_frames(width, height, "K S8 H L3x4", seed=100 + index,
                                                        block_size=block_size))
    paint = Layer(name="Paint", frames=painted_frames(width, height, 2, seed=100 + index, grain=6))
    return Project(width=width, height=height, info=[("FrameRate", "24.0")],
                   clips=[Clip(name=f"Shot{index:02d}", layers=[lines, paint])])


# --- writing and reading back ------------------------------------------------------------

class _FileOut:
    """Project.build's output collector, writing to an open binary file."""

    def __init__(self, stream):
        self.stream = stream
        self.pos = 0
        self.parts = []

    def put(self, name, data):
        self.parts.append(Part(name, self.pos, len(data)))
        self.stream.write(data)
        self.pos += len(data)

    def begin(self, name):
        self.parts.append(Part(name, self.pos, 0))
        return len(self.parts) - 1

    def end(self, index):
        part = self.parts[index]
        self.parts[index] = part._replace(length=self.pos - part.offset)


def write_project(project, path):
    """Writes `project` to `path` piece by piece (the same bytes as project.write, without
    holding the whole file in memory) and returns its layout (as project.layout())."""
    with open(path, "wb") as stream:
        out = _FileOut(stream)
        project.write_parts(out)
    return out.parts


def frame_payload_spans(layout, clip, layer):
    """(offset, length) of every compressed payload of a layer's frames in file order:
    each frame's czmp data, then the payload of each of its continuation blocks."""
    prefix = f"clip{clip}.layer{layer}.frame"
    spans = []
    for part in layout:
        if not part.name.startswith(prefix):
            continue
        piece = part.name.rsplit(".", 1)[-1]
        if piece == "data":
            spans.append((part.offset, part.length))
        elif piece.startswith("cont"):
            spans.append((part.offset + 12, part.length - 12))
    return spans


def iter_expected(layer, width, height):
    """Per entry of the layer's contents, the RGBA array it shows (as
    layer.expected_contents(width, height), random entries None), one at a time:
    stored frames are composed as they come and kept only while a later entry or
    reference still needs them. Yielded arrays must not be changed."""
    frames = layer.frames
    stored_frames = [f for f in frames if isinstance(f, (DbodFrame, SrawFrame))]
    sources = expected_sources(frames)
    position_of = {}
    for index, source in enumerate(sources):
        if source == index:
            position_of[index] = len(position_of)
    last_use = {}  # stored position -> last entry index that needs it
    for index, source in enumerate(sources):
        if isinstance(source, tuple):
            continue
        last_use[position_of[source]] = index
    for index, source in enumerate(sources):
        if source == index:
            frame = stored_frames[position_of[index]]
            if isinstance(frame, SrawFrame):
                for frames_back, _ in frame.references.values():
                    if frames_back > 0 and position_of[index] - frames_back >= 0:
                        before = position_of[index] - frames_back
                        last_use[before] = max(last_use.get(before, index), index)
    stored = {}
    for index, source in enumerate(sources):
        if isinstance(source, tuple):
            yield None
            continue
        position = position_of[source]
        if source == index:
            frame = stored_frames[position]
            if isinstance(frame, SrawFrame):
                if frame.rgba.shape != (height, width, 4):
                    raise ValueError(f"frame {position} is {frame.rgba.shape}, the project {(height, width, 4)}")
                stored[position] = compose_sraw(frame, position, stored, width, height)
            else:
                rgba = np.array(frame.rgba)  # a painted frame makes its pixels on each access
                if rgba.shape != (height, width, 4):
                    raise ValueError(f"frame {position} is {rgba.shape}, the project {(height, width, 4)}")
                stored[position] = rgba
        pixels = stored[position]
        for done in [p for p in stored if last_use.get(p, -1) <= index]:
            del stored[done]
        yield pixels


__all__ = [
    "INK", "hash_u32", "PackedDbodFrame", "PackedSrawFrame", "PaintedFrame", "draw_strokes",
    "line_art_background", "line_art_rgba", "parse_pattern", "pattern_counts", "line_art_frames",
    "new_block_share", "painted_rgba", "painted_frames", "LINE_ART_PATTERNS", "line_art_project",
    "painted_project", "big_project", "long_pattern", "long_project", "small_project", "write_project",
    "frame_payload_spans", "iter_expected",
]

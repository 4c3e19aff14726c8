"""VorlenClip.contact_sheet: each cell against the area average of what read_frame gives,
held and empty positions, marks, the size cap, and the notebook pictures of clips and layers."""

import gc
import io
import struct

import numpy as np
import pytest

import vorlen_writer as vw
from Vorlen import VorlenFile

BACKGROUND = (48, 48, 48)
HELD_BAR = (90, 150, 230)
MARK_IN, MARK_OUT = (80, 200, 90), (240, 150, 40)


def area_weights(src, dst):
    """(dst, src) integer weights: the overlap of source pixel s, [s*dst, (s+1)*dst), with
    thumbnail pixel d, [d*src, (d+1)*src)."""
    w = np.zeros((dst, src), np.int64)
    for d in range(dst):
        lo, hi = d * src, (d + 1) * src
        for s in range(lo // dst, (hi - 1) // dst + 1):
            w[d, s] = min(hi, (s + 1) * dst) - max(lo, s * dst)
    return w


def expected_thumbnail(frame, tw, th):
    """The frame averaged by area with premultiplied alpha over the 8-pixel checkerboard of
    white and 204 grey, rounded to nearest once."""
    h, w = frame.shape[:2]
    wy, wx = area_weights(h, th), area_weights(w, tw)
    rgba = frame.astype(np.int64)
    alpha = rgba[..., 3]
    total = w * h * 255
    covered = wy @ alpha @ wx.T
    v, u = np.mgrid[0:th, 0:tw]
    grey = np.where(((u // 8 + v // 8) & 1) == 1, 204, 255)
    channels = [(2 * (wy @ (rgba[..., c] * alpha) @ wx.T + grey * (total - covered)) + total) // (2 * total)
                for c in range(3)]
    return np.stack(channels + [np.full((th, tw), 255)], axis=-1).astype(np.uint8)


def translucent(h, w, seed):
    """A gradient whose alpha varies, so that premultiplied averaging matters."""
    rgba = vw.gradient(h, w, seed).copy()
    rgba[..., 3] = (np.arange(h * w).reshape(h, w) * 37 + seed * 11) % 256
    rgba[0, 0, 3] = 255  # never a frame of zeros: zeros mean "not covered"
    return rgba


def project(w, h, fields=()):
    """Layers with holds, a loop, ping-pong and hold repeats, an empty run and SRAW frames."""
    f = [translucent(h, w, s) for s in range(6)]
    ink = vw.Layer("Ink", frame_offset=2, repeat_out=3, opacity_raw=128, blend_mode=11, flags=0x01, frames=[
        vw.DbodFrame(f[0]), vw.RepeatFrame(mode=1, count=0), vw.DbodFrame(f[1]),
        vw.SrawFrame(f[2], block_size=4, references={0: (1, 0)}), vw.RepeatFrame(mode=1, count=2),
        vw.RepeatFrame(mode=1, count=1)])
    paint = vw.Layer("Paint", frame_offset=0, repeat_in=2, repeat_out=1, frames=[
        vw.SrawFrame(f[3], block_size=4), vw.DbodFrame(f[4]), vw.DbodFrame(f[5])])
    gap = vw.Layer("Gap", frame_offset=5, frames=[vw.DbodFrame(f[5])])
    empty = vw.Layer("Empty")
    return vw.Project(width=w, height=h, clips=[vw.Clip("Shot", fields=list(fields), layers=[ink, paint, gap, empty])])


def marks(mark_in, mark_out):
    return [("MarkIn", "1"), ("MarkInPosition", str(mark_in)), ("MarkOut", "1"), ("MarkOutPosition", str(mark_out))]


CASES = [
    # (id, width, height, cell, start, stop, fields)
    ("whole ratio 2, frame range", 16, 12, 8, None, None, ()),
    ("ratio 16 to 10, beyond the entries", 16, 12, 10, -4, 16, ()),
    ("enlarged 8 to 16", 8, 6, 16, 0, 9, ()),
    ("portrait", 12, 20, 9, -1, 12, ()),
    ("marks narrow the range", 24, 16, 16, None, None, marks(3, 9)),
    ("one position", 8, 6, 12, 4, 5, ()),
    ("a strip right of the SRAW blocks", 18, 12, 9, None, None, ()),
]


def region(sheet, rect):
    x, y, w, h = rect
    return sheet[y:y + h, x:x + w]


@pytest.mark.parametrize("w, h, cell, start, stop, fields", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_cells_show_what_read_frame_gives(write, w, h, cell, start, stop, fields):
    f = VorlenFile(write(project(w, h, fields)))
    clip = f[0]
    sheet = clip.contact_sheet(start, stop, cell, filter="box")
    cells = clip.contact_sheet_cells(start=start, stop=stop, cell=cell, filter="box")
    assert sheet.dtype == np.uint8 and sheet.ndim == 3 and sheet.shape[2] == 4 and (sheet[..., 3] == 255).all()
    first = clip.frame_range.start if start is None else start
    last = clip.frame_range.stop if stop is None else stop
    assert [(layer, p) for layer, p, _, _ in cells] == [(k, p) for p in range(first, last) for k in range(4)]
    before = {}
    for k, p, kind, rect in cells:
        frame = clip[k].read_frame(p)
        if not frame.any():
            expected = "empty"
        elif k in before and np.array_equal(before[k], frame):
            expected = "held"
        else:
            expected = "picture"
        before[k] = frame if frame.any() else None
        assert kind == expected, (k, p)
        shown = region(sheet, rect)
        if kind == "picture":
            assert rect[2:] == (cell, round(cell * h / w)) if w >= h else rect[2:] == (round(cell * w / h), cell)
            np.testing.assert_array_equal(shown, expected_thumbnail(frame, rect[2], rect[3]), err_msg=f"{k} {p}")
        elif kind == "empty":
            assert (shown[..., :3] == BACKGROUND).all()
        else:
            bar = [(shown[y, :, :3] == HELD_BAR).all() for y in range(rect[3])]
            thickness = min(4, rect[3])
            top = (rect[3] - thickness) // 2
            assert bar == [top <= y < top + thickness for y in range(rect[3])], (k, p)
            assert (shown[[y for y in range(rect[3]) if not bar[y]], :, :3] == BACKGROUND).all()


def test_marked_columns(write):
    f = VorlenFile(write(project(8, 6, marks(2, 5))))
    clip = f[0]
    sheet = clip.contact_sheet(0, 8, 8)
    cells = {(k, p): rect for k, p, _, rect in clip.contact_sheet_cells(0, 8, 8)}
    for p in range(8):
        x, y, w, h = cells[(0, p)]
        left = tuple(sheet[y, x - 3, :3])
        right = tuple(sheet[y, x + w + 1, :3])
        assert (left == MARK_IN) == (p == 2) and (right == MARK_OUT) == (p == 5), p


def test_cap_shows_the_positions_that_fit(write):
    f = VorlenFile(write(project(8, 6)))
    clip = f[0]
    sheet = clip.contact_sheet(-10**15, 10**15, 8)
    assert sheet.shape[0] * sheet.shape[1] <= 64 << 20
    cells = clip.contact_sheet_cells(-10**15, 10**15, 8)
    positions = sorted({p for _, p, _, _ in cells})
    assert positions[0] == -10**15 and positions == list(range(positions[0], positions[-1] + 1))
    assert 1000 < len(positions) < 10**6


@pytest.mark.parametrize("kwargs", [dict(cell=7), dict(cell=513), dict(cell=-1), dict(start=5, stop=4)],
                         ids=["cell too small", "cell too large", "negative cell", "stop before start"])
def test_bad_arguments(sample, kwargs):
    with pytest.raises(ValueError):
        sample[0].contact_sheet(**kwargs)


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


def test_notebook_pictures(write):
    f = VorlenFile(write(vw.Project(width=8, height=6, clips=[
        vw.Clip("Solo", layers=[project(8, 6).clips[0].layers[0]])])))
    clip, layer = f[0], f[0][0]
    sheet = clip.contact_sheet(cell=64)
    assert png_size(clip._repr_png_())[::-1] == sheet.shape[:2]
    from PIL import Image
    decoded = np.asarray(Image.open(io.BytesIO(clip._repr_png_())).convert("RGBA"))
    np.testing.assert_array_equal(decoded, sheet)
    # The layer's own entries: offset 2 onwards, 6 of them.
    strip = clip.contact_sheet(2, 8, cell=64)
    assert png_size(layer._repr_png_())[::-1] == strip.shape[:2]
    f.close()
    assert clip._repr_png_() is None and layer._repr_png_() is None
    with pytest.raises(ValueError):
        clip.contact_sheet()
    del f
    gc.collect()
    assert clip._repr_png_() is None and layer._repr_png_() is None


# Frames whose claimed size is extreme: a project of a few kilobytes asks for a frame of
# 2**28 pixels in one row or one column. The sheet's memory is its own pixels and the
# frame it reads: a short frame (a few opaque pixels, the rest past its data) costs
# little, a whole one its 1 GiB once. Each case runs in a fresh interpreter, whose peak
# resident size (VmHWM: getrusage's figure keeps the forking parent's across exec) is
# the figure.
PEAK_SCRIPT = r"""
import json, sys
from Vorlen import VorlenFile
f = VorlenFile(sys.argv[1])
clip = f[0]
out = {}
for method in sys.argv[2:]:
    if method == "contact_sheet":
        out[method] = list(clip.contact_sheet().shape)
        out["kinds"] = [kind for _, _, kind, _ in clip.contact_sheet_cells()]
    elif method == "clip png":
        out[method] = len(clip._repr_png_())
    else:
        out[method] = len(clip[0]._repr_png_())
with open("/proc/self/status") as status:
    out["peak"] = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmHWM:"))
print(json.dumps(out))
"""

EXTREME = 1 << 28


def whole_frame(width, height):
    """A DBOD frame of width x height opaque grey pixels, as run packets."""
    n = width * height
    pixel = bytes([10, 20, 30, 255])
    runs, left = divmod(n, 129)
    raw = vw.u32(width) + vw.u32(height) + (bytes([257 - 129]) + pixel) * runs
    if left:
        raw += bytes([left - 1]) + pixel * left
    return vw.RawBytes(vw.frame_chunk("DBOD", [vw.zlib_stream(raw, 9)]))


def short_frame():
    rgba = np.zeros((1, 64, 4), np.uint8)
    rgba[..., 0] = rgba[..., 3] = 255
    return vw.DbodFrame(rgba)


@pytest.mark.parametrize("width, height, data, methods, limit", [
    (EXTREME, 1, "short", ["contact_sheet", "clip png", "layer png"], 200 << 20),
    (1, EXTREME, "short", ["contact_sheet", "clip png", "layer png"], 200 << 20),
    (EXTREME, 1, "whole", ["contact_sheet"], (1 << 30) + (400 << 20)),
    (1, EXTREME, "whole", ["contact_sheet"], (1 << 30) + (400 << 20)),
], ids=["wide, short data", "tall, short data", "wide, whole frame", "tall, whole frame"])
def test_sheets_of_extreme_frames_stay_in_bounds(write, width, height, data, methods, limit):
    import json
    import os
    import subprocess
    import sys
    frame = short_frame() if data == "short" else whole_frame(width, height)
    path = write(vw.Project(width=width, height=height, clips=[
        vw.Clip("Shot", layers=[vw.Layer("Ink", frames=[frame])])]))
    assert os.path.getsize(path) < 64 << 10
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, "-c", PEAK_SCRIPT, str(path), *methods],
                         capture_output=True, text=True, env=env, timeout=600)
    assert run.returncode == 0, run.stderr
    out = json.loads(run.stdout)
    assert out["kinds"] == ["picture"]
    assert out["peak"] < limit, out


@pytest.mark.parametrize("start, stop", [
    (-2**63, 2**63 - 1),
    (-2**63, 0),
    (2**63 - 40, 2**63 - 1),
    (-2**63, -2**63 + 3),
    (-2**63, -2**63),
], ids=["every position", "from the first", "to the last", "three from the first", "none"])
def test_positions_at_the_ends_of_64_bits(write, start, stop):
    f = VorlenFile(write(project(8, 6)))
    clip = f[0]
    sheet = clip.contact_sheet(start, stop, 8)
    assert sheet.shape[0] * sheet.shape[1] <= 64 << 20
    positions = sorted({p for _, p, _, _ in clip.contact_sheet_cells(start, stop, 8)})
    assert positions == list(range(start, start + len(positions)))
    if stop - start < 1000:
        assert len(positions) == stop - start
    else:
        assert len(positions) > 1000


@pytest.mark.parametrize("positions, cell, bands", [
    (30, 128, [15, 15]),
    (29, 128, [29]),
    (59, 128, [20, 20, 19]),
    (40, 96, [20, 20]),
    (79, 96, [27, 26, 26]),
], ids=["30 in two", "29 in one", "59 in three", "40 in two", "79 in three"])
def test_bands_share_the_columns_evenly(write, positions, cell, bands):
    f = VorlenFile(write(project(8, 6)))
    rows = {}
    for layer, p, _, (x, y, w, h) in f[0].contact_sheet_cells(0, positions, cell):
        if layer == 0:
            rows.setdefault(y, []).append(p)
    assert [len(rows[y]) for y in sorted(rows)] == bands


def line_art(w, h):
    """Frames of one-pixel black strokes on clear pixels: vertical, horizontal, diagonal,
    a circle and a short dash, one each, in one layer."""
    frames = []
    yy, xx = np.mgrid[0:h, 0:w]
    for mask in [xx == w // 3, yy == h // 2 + 3, xx * h == yy * w,
                 np.abs(np.hypot(xx - w / 2, yy - h / 2) - h / 3) < 0.5, (yy == 7) & (xx > w // 2) & (xx < w // 2 + 40)]:
        rgba = np.zeros((h, w, 4), np.uint8)
        rgba[mask, 3] = 255
        frames.append(vw.DbodFrame(rgba))
    return vw.Project(width=w, height=h, clips=[vw.Clip("Lines", layers=[vw.Layer("Line art", frames=frames)])])


def test_ink_filter_keeps_every_thin_stroke(write):
    """At 64-pixel cells a 640 x 360 frame is reduced ten times: each stroke's cell shows
    ink near black with the ink filter, where the box filter leaves a faint grey."""
    f = VorlenFile(write(line_art(640, 360)))
    clip = f[0]
    for filter, darkest in [("ink", 0), ("box", 150)]:
        sheet = clip.contact_sheet(cell=64, filter=filter)
        cells = [c for c in clip.contact_sheet_cells(cell=64, filter=filter) if c[2] == "picture"]
        assert len(cells) == 5
        for _, p, _, rect in cells:
            shown = region(sheet, rect)[..., :3].astype(int)
            if filter == "ink":
                assert shown.min() == darkest, p
            else:
                assert shown.min() >= darkest, p


def test_filter_must_be_ink_or_box(sample):
    with pytest.raises(ValueError, match="filter"):
        sample[0].contact_sheet(filter="lanczos")
    with pytest.raises(ValueError, match="filter"):
        sample[0].contact_sheet_cells(filter="")

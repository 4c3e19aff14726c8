"""What a layer's frame entries show once read: the entry list that the frame walk
builds (one entry per stored frame and per repeat record that adds one) and the
pixels of each entry.

Limits: random repeat entries have no single expected frame (the choice depends on
the standard library's string hash), so they give a tuple of candidates or None.
Cases that the reader leaves open (a repeat before any stored frame, a reference to a
stored frame before the first, blocks pasted over blocks of another size, frames whose
shape differs from the project size) raise ValueError here.
"""

import numpy as np

from .frames import DbodFrame, RawBytes, RepeatFrame, SrawFrame, block_place


class UndefinedResult(ValueError):
    """The frames ask for something whose outcome the reader does not fix."""


def _run_index(mode, count, base, cur):
    """Index into the entries that a run entry samples, or None when mode adds nothing."""
    if mode == 1:
        return max(0, base - count + (cur - base) % count)
    if mode == 4:
        m = 2 * count - 2
        t = (cur - base - m + 1) % m
        p = t if t < count else m - t
        return max(0, base - 1 - p)
    return None


def expected_sources(frames):
    """Per entry, the entry index of the stored frame it shows.

    A stored frame shows itself; a repeat entry shows the stored frame it resolves to;
    a random entry gives a sorted tuple of the stored entry indexes it may show.
    RawBytes items and repeat records of modes other than 1, 4 and 5 add no entry.
    """
    entries = []  # (kind, stored index or candidates); kind is "stored", "hold" or "sampled"
    last_stored = None
    run_active, run_mode, run_count, run_base = False, 1, None, None

    def resolve(index):
        if index >= len(entries):
            raise UndefinedResult("a repeat run whose window holds no entry")
        kind, target = entries[index]
        if kind == "sampled":
            return last_stored
        return target

    def run_entry(mode, count, base):
        cur = len(entries)
        if mode == 5:
            low = max(0, base - count)
            candidates = tuple(sorted({resolve(i) for i in range(low, base)}))
            if not candidates:
                raise UndefinedResult("a random run with no entry before it")
            entries.append(("sampled", candidates))
            return
        index = _run_index(mode, count, base, cur)
        if index is not None:
            entries.append(("sampled", resolve(index)))

    for frame in frames:
        if isinstance(frame, RawBytes):
            continue
        if isinstance(frame, RepeatFrame):
            if frame.count >= 2:
                run_active, run_mode, run_count, run_base = True, frame.mode, frame.count, len(entries)
                run_entry(run_mode, run_count, run_base)
            elif run_active:
                run_entry(run_mode, run_count, run_base)
            else:
                if last_stored is None:
                    raise UndefinedResult("a hold before any stored frame")
                entries.append(("hold", last_stored))
            continue
        entries.append(("stored", len(entries)))
        last_stored = len(entries) - 1
        run_active, run_mode = False, 1
    return [target for _, target in entries]


def _paste(canvas, x0, y0, cols, rows, block):
    if block.shape[:2] != (rows, cols):
        raise UndefinedResult(f"a {block.shape[1]}x{block.shape[0]} block pasted at a {cols}x{rows} place")
    canvas[y0:y0 + rows, x0:x0 + cols] = block


def compose_sraw(frame, position, stored, width, height):
    """The pixels the reader composes for an SRAW frame.

    `position` is the frame's place among the layer's stored frames and `stored`
    the composed pixels of the stored frames before it, by that place.
    """
    bs = frame.block_size
    entries = []
    for k in range(frame.block_count):
        if k in frame.references:
            entries.append(("ref",) + tuple(frame.references[k]))
        else:
            x0, y0, cols, rows = frame.block_place(k)
            entries.append(("pix", frame.rgba[y0:y0 + rows, x0:x0 + cols]))
    canvas = np.full((height, width, 4), 0xFF, dtype=np.uint8)
    for f, entry in enumerate(entries):
        x0, y0, cols, rows = block_place(f, bs, width, height)
        if y0 >= height:
            raise UndefinedResult("a block record below the frame's bottom edge")
        if entry[0] == "pix":
            _paste(canvas, x0, y0, cols, rows, entry[1])
            continue
        _, frames_back, index = entry
        if index >= len(entries):
            continue
        if frames_back == 0:
            if entries[index][0] == "pix":
                _paste(canvas, x0, y0, cols, rows, entries[index][1])
            continue  # a reference to a reference keeps the fill
        source_position = position - frames_back
        if source_position < 0:
            raise UndefinedResult("a reference to a stored frame before the first (the reader raises)")
        sx0, sy0, scols, srows = block_place(index, bs, width, height)
        if sy0 >= height:
            raise UndefinedResult("a reference to a block below the frame's bottom edge")
        sample = stored[source_position][sy0:sy0 + srows, sx0:sx0 + scols]
        _paste(canvas, x0, y0, cols, rows, sample)
        entries[f] = ("pix", sample)
    return canvas


def expected_contents(frames, width=None, height=None):
    """Per entry of the layer's contents, the RGBA array (height, width, 4) it shows,
    or None for a random entry. `width` and `height` default to the first stored
    frame's array shape."""
    stored_frames = [f for f in frames if isinstance(f, (DbodFrame, SrawFrame))]
    if width is None or height is None:
        if not stored_frames:
            return [None for _ in expected_sources(frames)]
        h, w = stored_frames[0].rgba.shape[:2]
        width = w if width is None else width
        height = h if height is None else height
    stored = []
    for position, frame in enumerate(stored_frames):
        if frame.rgba.shape != (height, width, 4):
            raise UndefinedResult(f"frame {position} is {frame.rgba.shape}, the project {(height, width, 4)}")
        if isinstance(frame, DbodFrame):
            stored.append(frame.rgba.copy())
        else:
            stored.append(compose_sraw(frame, position, stored, width, height))
    sources = expected_sources(frames)
    entry_to_position = {}
    for index, source in enumerate(sources):
        if source == index:
            entry_to_position[index] = len(entry_to_position)
    return [None if isinstance(s, tuple) else stored[entry_to_position[s]].copy() for s in sources]

"""Pixel arrays for tests and the run-length pixel stream of frame data."""

import numpy as np

# Packet limits of the stream: a literal packet holds 1 to 128 pixels (control byte
# count - 1), a run packet repeats one pixel 2 to 129 times (control byte 257 - count).
MAX_LITERAL = 128
MAX_RUN = 129


def as_pixels(rgba):
    """The pixels of an (h, w, 4) or flat uint8 array as an (n, 4) uint8 array."""
    arr = np.ascontiguousarray(np.asarray(rgba, dtype=np.uint8))
    if arr.size % 4:
        raise ValueError(f"pixel data of {arr.size} bytes is not a whole number of 4-byte pixels")
    return arr.reshape(-1, 4)


def _literal_packets(stored, start, end, out):
    for pos in range(start, end, MAX_LITERAL):
        count = min(MAX_LITERAL, end - pos)
        out.append(bytes([count - 1]))
        out.append(stored[pos:pos + count].tobytes())


def run_stream(rgba):
    """Run-length stream of the RGBA pixels of an (h, w, 4) or flat uint8 array.

    Every maximal run of 2 or more equal pixels becomes run packets (a leftover single
    pixel of a run longer than 129 goes into a literal packet); all other pixels go
    into literal packets of up to 128 pixels. Pixels are stored B, G, R, A.
    """
    pixels = as_pixels(rgba)
    n = len(pixels)
    if n == 0:
        return b""
    stored = np.ascontiguousarray(pixels[:, [2, 1, 0, 3]])
    keys = pixels.view(">u4").ravel()
    starts = np.flatnonzero(np.concatenate(([True], keys[1:] != keys[:-1])))
    lengths = np.diff(np.append(starts, n))
    out = []
    literal_from = 0
    for start, length in zip(starts[lengths >= 2].tolist(), lengths[lengths >= 2].tolist()):
        _literal_packets(stored, literal_from, start, out)
        pixel = stored[start].tobytes()
        while length >= 2:
            count = min(MAX_RUN, length)
            out.append(bytes([257 - count]) + pixel)
            length -= count
            start += count
        literal_from = start  # a single leftover pixel starts the next literal stretch
    _literal_packets(stored, literal_from, n, out)
    return b"".join(out)


def solid(h, w, rgba):
    """An (h, w, 4) uint8 array filled with one RGBA value."""
    arr = np.empty((h, w, 4), dtype=np.uint8)
    arr[:, :] = np.asarray(rgba, dtype=np.uint8)
    return arr


def gradient(h, w, seed=0):
    """A deterministic (h, w, 4) uint8 array with varied pixels for tests.

    Colour ramps make long literal stretches; every third row (shifted by `seed`)
    has a flat stretch over its left half, so streams hold run packets too. Alpha
    varies as well. Different seeds give different pixels.
    """
    y, x = np.mgrid[0:h, 0:w].astype(np.int64)
    s = int(seed)
    arr = np.empty((h, w, 4), dtype=np.uint8)
    arr[..., 0] = (x * 29 + y * 3 + s * 71) % 256
    arr[..., 1] = (y * 41 + x * 2 + s * 13 + 17) % 256
    arr[..., 2] = ((x ^ y) * 7 + s * 5 + 101) % 256
    arr[..., 3] = 255 - ((x + y + s) % 4) * 40
    flat = ((y + s) % 3 == 0) & (x < (w + 1) // 2)
    arr[flat] = ((s * 37) % 256, (s * 91 + 50) % 256, 200, 255)
    return arr

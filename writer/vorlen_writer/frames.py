"""Frame chunks of a layer: DBOD frames, SRAW block frames and repeat records.

Frame chunk layout (offsets from the ZCHK tag): 0 ZCHK, 4 length (not read), 8 kind
tag, 12 four bytes (byte 15 is 12 in a repeat record), 16 czmp, 20 length (not read),
24 four bytes (byte 27 is 1 in a repeat record), 28 four bytes (byte 31 is 100 in a
repeat record), 32 four bytes, 36 compressed length C, 40 C bytes of zlib data.
Continuation blocks (laid out like image blocks) may follow with more zlib streams.
"""

import numpy as np

from .blocks import image_block, split_bytes, u32, zlib_stream
from .pixels import run_stream

FRAME_HEAD_SIZE = 40


def dbod_data(rgba, header=None):
    """Inflated DBOD frame data: 8 header bytes, then the run stream of all pixels.

    The header is not read by decoding; by default it holds the array's width and
    height as u32 (for a flat array: the pixel count and 1).
    """
    if header is None:
        arr = np.asarray(rgba)
        w, h = (arr.shape[1], arr.shape[0]) if arr.ndim == 3 else (arr.size // 4, 1)
        header = u32(w) + u32(h)
    if len(header) != 8:
        raise ValueError("the DBOD header is 8 bytes")
    return bytes(header) + run_stream(rgba)


def sraw_pixel_record(rgba_block):
    """SRAW pixel record: u32 n, then the n bytes of the block's run stream."""
    stream = run_stream(rgba_block)
    return u32(len(stream)) + stream


def sraw_reference_record(frames_back, block_index):
    """SRAW reference record: u32 0, u32 frames back, u32 block index."""
    return u32(0) + u32(frames_back) + u32(block_index)


def sraw_data(records, block_size, skip=b""):
    """Inflated SRAW frame data: 8 bytes, block size, L = len(skip), 4 bytes, skip, records."""
    return bytes(8) + u32(block_size) + u32(len(skip)) + bytes(4) + bytes(skip) + b"".join(records)


def repeat_payload(mode, count):
    """Inflated repeat record: 12 bytes, u32 mode (1 loop, 4 ping-pong, 5 random), u32 count."""
    return bytes(12) + u32(mode) + u32(count)


def frame_head(kind, compressed_length, repeat=False):
    """The 40 bytes of a frame chunk before its compressed data."""
    kind = kind.encode("ascii") if isinstance(kind, str) else bytes(kind)
    if len(kind) != 4:
        raise ValueError(f"frame kind must be 4 bytes, got {kind!r}")
    head = bytearray(FRAME_HEAD_SIZE)
    head[0:4] = b"ZCHK"
    head[4:8] = u32(32 + compressed_length)
    head[8:12] = kind
    head[16:20] = b"czmp"
    head[20:24] = u32(16 + compressed_length)
    head[36:40] = u32(compressed_length)
    if repeat:
        head[15], head[27], head[31] = 12, 1, 100
    return bytes(head)


def frame_chunk(kind, compressed_parts, repeat=False):
    """ZCHK frame chunk: the first compressed part as the czmp data, each further part
    in a continuation block of its own."""
    parts = [bytes(p) for p in compressed_parts]
    if not parts:
        raise ValueError("a frame chunk needs at least its czmp data")
    first = parts[0]
    return frame_head(kind, len(first), repeat) + first + b"".join(image_block(p) for p in parts[1:])


def _frame_pieces(kind, raw, streams, continuation, repeat=False):
    """Named pieces of one frame: head, czmp data, continuation blocks.

    `raw` is cut into `streams` + `continuation` pieces, each compressed on its own;
    the first `streams` go into the czmp data back to back.
    """
    if streams < 1 or continuation < 0:
        raise ValueError("need streams >= 1 and continuation >= 0")
    compressed = [zlib_stream(p) for p in split_bytes(raw, streams + continuation)]
    data = b"".join(compressed[:streams])
    pieces = [("head", frame_head(kind, len(data), repeat)), ("data", data)]
    pieces += [(f"cont{i}", image_block(p)) for i, p in enumerate(compressed[streams:])]
    return pieces


class DbodFrame:
    """A whole frame stored as one run-length stream.

    `streams` zlib streams follow each other in the czmp data, `continuation` more
    streams come in continuation blocks; the frame data is cut evenly between them.
    """

    kind = "DBOD"

    def __init__(self, rgba, streams=1, continuation=0, header=None):
        self.rgba = np.ascontiguousarray(np.asarray(rgba, dtype=np.uint8))
        self.streams = streams
        self.continuation = continuation
        self.header = header

    def raw_data(self):
        return dbod_data(self.rgba, self.header)

    def pieces(self):
        return _frame_pieces("DBOD", self.raw_data(), self.streams, self.continuation)


class SrawFrame:
    """A frame stored as a grid of square blocks, one record per grid block.

    The grid has (width // block_size) blocks per row and ceil(height / block_size)
    rows; blocks of the last row are cut at the bottom edge, and pixels right of the
    last full block column belong to no block (the reader shows them 0xFF).
    `references` maps block numbers to (frames_back, block_index): that block is
    written as a reference record instead of its pixels, and the frame then shows
    whatever the reference yields (see Layer.expected_contents), not necessarily
    the pixels of `rgba` there.
    """

    kind = "SRAW"

    def __init__(self, rgba, block_size=64, references=None, continuation=0, streams=1, skip=b""):
        self.rgba = np.ascontiguousarray(np.asarray(rgba, dtype=np.uint8))
        if self.rgba.ndim != 3 or self.rgba.shape[2] != 4:
            raise ValueError("SRAW frames take an (h, w, 4) array")
        h, w = self.rgba.shape[:2]
        if block_size < 1 or block_size > w:
            raise ValueError(f"block size {block_size} gives no block grid for width {w}")
        self.block_size = block_size
        self.references = dict(references or {})
        bad = [k for k in self.references if not 0 <= k < self.block_count]
        if bad:
            raise ValueError(f"references to blocks {bad} outside the grid of {self.block_count} blocks")
        self.continuation = continuation
        self.streams = streams
        self.skip = bytes(skip)

    @property
    def blocks_per_row(self):
        return self.rgba.shape[1] // self.block_size

    @property
    def block_count(self):
        h = self.rgba.shape[0]
        return self.blocks_per_row * -(-h // self.block_size)

    def block_place(self, k):
        """(x0, y0, cols, rows) of grid block k."""
        return block_place(k, self.block_size, self.rgba.shape[1], self.rgba.shape[0])

    def records(self):
        out = []
        for k in range(self.block_count):
            if k in self.references:
                out.append(sraw_reference_record(*self.references[k]))
            else:
                x0, y0, cols, rows = self.block_place(k)
                out.append(sraw_pixel_record(self.rgba[y0:y0 + rows, x0:x0 + cols]))
        return out

    def raw_data(self):
        return sraw_data(self.records(), self.block_size, self.skip)

    def pieces(self):
        return _frame_pieces("SRAW", self.raw_data(), self.streams, self.continuation)


class RepeatFrame:
    """A repeat record: mode 1 loop, 4 ping-pong, 5 random; count N (N >= 2 starts a
    run over the N entries before it, N <= 1 continues the run or holds)."""

    kind = "SRAW"

    def __init__(self, mode=1, count=2):
        self.mode = mode
        self.count = count

    def raw_data(self):
        return repeat_payload(self.mode, self.count)

    def pieces(self):
        return _frame_pieces("SRAW", self.raw_data(), 1, 0, repeat=True)


class RawBytes:
    """Bytes written as they are among a layer's frames (padding, junk, hand-made
    chunks). They make no entry of their own.

    After a DBOD or SRAW frame the reader takes any bytes that are not a ZCHK or LEXT
    tag, at their start or one byte on, as a continuation block of that frame: only a
    single byte of padding may follow a stored frame. After a repeat record the frame
    walk passes bytes over one by one, so anything without a ZCHK tag is safe there.
    """

    def __init__(self, data):
        self.data = bytes(data)

    def pieces(self):
        return [("raw", self.data)]


def block_place(k, block_size, width, height):
    """(x0, y0, cols, rows) of block k in the block grid of a width x height frame."""
    per_row = width // block_size
    x0 = (k % per_row) * block_size
    y0 = (k // per_row) * block_size
    return x0, y0, min(block_size, width - x0), min(block_size, height - y0)


__all__ = [
    "dbod_data", "sraw_pixel_record", "sraw_reference_record", "sraw_data", "repeat_payload",
    "frame_head", "frame_chunk", "DbodFrame", "SrawFrame", "RepeatFrame", "RawBytes", "block_place",
]

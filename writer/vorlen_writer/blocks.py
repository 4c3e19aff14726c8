"""Framing of a project file: UTF-16BE header text, sync-marked blocks, tagged chunks
and zlib streams."""

import struct
import zlib

SYNC = b"\x5a\xaf\xaa\xab"


def u32(value):
    """Big-endian unsigned 32-bit; negative values are stored as their two's complement."""
    return struct.pack(">I", value & 0xFFFFFFFF)


def _encode_text(text):
    if isinstance(text, (bytes, bytearray)):
        return bytes(text)
    # surrogatepass lets tests write lone surrogates on purpose.
    return str(text).encode("utf-16-be", "surrogatepass")


def header_text(tokens, sep="\n", trailer=b"\0\0\0\0"):
    """Header block payload: each token as UTF-16BE followed by `sep`, then `trailer`.

    Tokens and `sep` may be bytes (written as they are) or anything else (its str()
    encoded as UTF-16BE; lone surrogates are written as they are).
    The reader ignores the last 4 bytes of the payload, so `trailer` should be 4 bytes.
    """
    separator = _encode_text(sep)
    return b"".join(_encode_text(token) + separator for token in tokens) + bytes(trailer)


def header_block(payload):
    """Sync marker, 4 bytes, u32 length, 4 bytes, payload (found at marker + 16)."""
    return SYNC + bytes(4) + u32(len(payload)) + bytes(4) + bytes(payload)


def image_block(payload):
    """Sync marker, 4 bytes, u32 length, payload (found at marker + 12).

    Frame continuation blocks have the same layout.
    """
    return SYNC + bytes(4) + u32(len(payload)) + bytes(payload)


def chunk(tag, payload):
    """4-byte ASCII tag, u32 length, payload."""
    tag = tag.encode("ascii") if isinstance(tag, str) else bytes(tag)
    if len(tag) != 4:
        raise ValueError(f"chunk tag must be 4 bytes, got {tag!r}")
    return tag + u32(len(payload)) + bytes(payload)


def zlib_stream(raw, level=6):
    """One complete zlib stream (zlib header, deflate data, Adler-32) of `raw`."""
    return zlib.compress(bytes(raw), level)


def split_bytes(data, parts):
    """`data` cut into `parts` consecutive pieces of near-equal size (some may be empty)."""
    if parts < 1:
        raise ValueError("need at least one part")
    size, extra = divmod(len(data), parts)
    pieces, start = [], 0
    for i in range(parts):
        end = start + size + (1 if i < extra else 0)
        pieces.append(bytes(data[start:end]))
        start = end
    return pieces

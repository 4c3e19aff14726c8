"""Layers, clips and whole project files.

File layout, in the order the reader's load walks it:

    lead        a small sync-marked block (the information search passes over one marker)
    info        header block: the information record
    filler      a small sync-marked block (passed over)
    thumb       header block: the thumbnail record
    thumb_image image block right after it (stepped over unread)
    pass0..3    four small sync-marked blocks (the shot search passes over four markers)
    shot        header block: the shot record
    per clip:   pass (passed over), header block, XS24 chunk, its layers, STCK, XSRC, FCFG
    per layer:  LNAM, LNAW, LRHD, frame chunks, LEXT, UDAT
    tail        0 to 3 bytes after the last FCFG (the end of the file)

Everything the reader finds by a byte-by-byte scan stands right where the scan starts,
so no payload is ever scanned for a marker or tag.
"""

from typing import NamedTuple

from .blocks import chunk, header_block, header_text, image_block
from .frames import DbodFrame, RawBytes, RepeatFrame, SrawFrame
from .timeline import expected_contents, expected_sources

# A sync-marked block with an empty payload: the blocks the header searches pass over.
PASSED_BLOCK = header_block(b"")


class Part(NamedTuple):
    """A written piece of the file: dotted name, offset from the file start, length."""

    name: str
    offset: int
    length: int

    @property
    def end(self):
        return self.offset + self.length


class _Out:
    def __init__(self):
        self.buf = bytearray()
        self.parts = []

    def put(self, name, data):
        self.parts.append(Part(name, len(self.buf), len(data)))
        self.buf += data

    def begin(self, name):
        self.parts.append(Part(name, len(self.buf), 0))
        return len(self.parts) - 1

    def end(self, index):
        part = self.parts[index]
        self.parts[index] = part._replace(length=len(self.buf) - part.offset)


def tokens_of(items):
    """Flattens a list of tokens and (key, value) pairs into header tokens."""
    tokens = []
    for item in items or ():
        if isinstance(item, (tuple, list)):
            tokens.extend(str(t) for t in item)
        else:
            tokens.append(str(item))
    return tokens


def _name_bytes(name):
    return name.encode("utf-8") if isinstance(name, str) else bytes(name)


def _is_frame(item):
    return isinstance(item, (DbodFrame, SrawFrame, RepeatFrame))


class Layer:
    """One layer: LNAM, LNAW and LRHD chunks, its frames, then LEXT and UDAT.

    Names are written as UTF-8 (bytes are written as they are), each followed by one
    zero byte that the reader drops. `frame_offset` is stored as signed 32-bit, the
    other numbers as the reader's field sizes. `frames` holds DbodFrame, SrawFrame,
    RepeatFrame and RawBytes items; `frames_amount` defaults to the number of frames
    and repeat records among them. The LRHD payload is `lrhd_size` bytes (64 by
    default; a smaller size cuts the fields off, for damaged files).
    """

    def __init__(self, name="Ink", name_ascii=None, first_frame_num=0, frame_offset=0, frames_amount=None,
                 opacity_raw=255, flags=0, repeat_in=0, repeat_out=0, group_id=0, blend_mode=0, frames=None,
                 lrhd_size=64, lext=b"\0\0\0\0", udat=b"\0" * 8):
        self.name = name
        self.name_ascii = name if name_ascii is None else name_ascii
        self.first_frame_num = first_frame_num
        self.frame_offset = frame_offset
        self.frames = list(frames or [])
        self.frames_amount = sum(map(_is_frame, self.frames)) if frames_amount is None else frames_amount
        self.opacity_raw = opacity_raw
        self.flags = flags
        self.repeat_in = repeat_in
        self.repeat_out = repeat_out
        self.group_id = group_id
        self.blend_mode = blend_mode
        self.lrhd_size = lrhd_size
        self.lext = bytes(lext)
        self.udat = bytes(udat)

    def lnam_payload(self):
        return _name_bytes(self.name_ascii) + b"\0"

    def lnaw_payload(self):
        return _name_bytes(self.name) + b"\0"

    def lrhd_payload(self):
        p = bytearray(max(64, self.lrhd_size))
        p[0:4] = (self.first_frame_num & 0xFFFFFFFF).to_bytes(4, "big")
        p[4:8] = (self.frame_offset & 0xFFFFFFFF).to_bytes(4, "big")
        p[8:12] = (self.frames_amount & 0xFFFFFFFF).to_bytes(4, "big")
        p[19] = self.opacity_raw
        p[31] = self.flags
        p[45] = self.repeat_out
        p[53] = self.repeat_in
        p[57] = self.group_id
        p[60:64] = (self.blend_mode & 0xFFFFFFFF).to_bytes(4, "big")
        return bytes(p[:self.lrhd_size])

    def stored_frame_count(self):
        return sum(isinstance(f, (DbodFrame, SrawFrame)) for f in self.frames)

    def expected_sources(self):
        """Per entry of the reader's `contents`, the entry index of the stored frame it
        shows (a tuple of candidates for a random entry). See timeline.expected_sources."""
        return expected_sources(self.frames)

    def expected_contents(self, width=None, height=None):
        """Per entry of the reader's `contents` (one per frame chunk in file order,
        repeat records included), the RGBA array it shows, or None for a random entry.

        Follows the reader's rules: SRAW frames composed block by block over a 0xFF
        fill, references resolved, repeat runs resolved by loop, ping-pong and hold.
        Width and height default to the first stored frame's shape; pass the project
        size when it differs. Raises ValueError where the reader's outcome is not fixed.
        """
        return expected_contents(self.frames, width, height)

    def _write(self, out, prefix):
        out.put(f"{prefix}.LNAM", chunk("LNAM", self.lnam_payload()))
        out.put(f"{prefix}.LNAW", chunk("LNAW", self.lnaw_payload()))
        out.put(f"{prefix}.LRHD", chunk("LRHD", self.lrhd_payload()))
        for i, frame in enumerate(self.frames):
            group = out.begin(f"{prefix}.frame{i}")
            for piece, data in frame.pieces():
                out.put(f"{prefix}.frame{i}.{piece}", data)
            out.end(group)
        out.put(f"{prefix}.LEXT", chunk("LEXT", self.lext))
        out.put(f"{prefix}.UDAT", chunk("UDAT", self.udat))


class Clip:
    """One clip: header block (Name, then `fields`), XS24 chunk, layers, STCK, XSRC, FCFG.

    `fields` are extra header tokens or (key, value) pairs; `name=None` leaves the
    Name key out.
    """

    def __init__(self, name="Intro", fields=None, layers=None, xs24=b"\0" * 16, stck=b"\0" * 4,
                 xsrc=b"\0" * 4, fcfg=b"\0" * 8):
        self.name = name
        self.fields = list(fields or [])
        self.layers = list(layers or [])
        self.xs24 = bytes(xs24)
        self.stck = bytes(stck)
        self.xsrc = bytes(xsrc)
        self.fcfg = bytes(fcfg)

    def header_tokens(self):
        return ([] if self.name is None else ["Name", str(self.name)]) + tokens_of(self.fields)

    def _write(self, out, prefix):
        out.put(f"{prefix}.pass", PASSED_BLOCK)
        out.put(f"{prefix}.header", header_block(header_text(self.header_tokens())))
        out.put(f"{prefix}.XS24", chunk("XS24", self.xs24))
        for l, layer in enumerate(self.layers):
            group = out.begin(f"{prefix}.layer{l}")
            layer._write(out, f"{prefix}.layer{l}")
            out.end(group)
        out.put(f"{prefix}.STCK", chunk("STCK", self.stck))
        out.put(f"{prefix}.XSRC", chunk("XSRC", self.xsrc))
        out.put(f"{prefix}.FCFG", chunk("FCFG", self.fcfg))


class Project:
    """A whole project file.

    `info`, `thumb` and `shot` are lists of tokens or (key, value) pairs. The
    information block starts with Width and Height from `width` and `height` unless
    `info` has those keys. `thumb` defaults to a 2 x 2 thumbnail of type 3, `shot` to
    Name "Shot 1" and the number of stored frames as Drawings. `thumb_image` is the
    image block payload (zeros by default). `tail` (0 to 3 bytes for a file the
    reader reads to its end) follows the last clip's FCFG chunk.
    """

    def __init__(self, width=4, height=3, info=None, thumb=None, shot=None, clips=None, thumb_image=None,
                 tail=b""):
        self.width = width
        self.height = height
        self.info = list(info or [])
        self.thumb = [("Width", "2"), ("Height", "2"), ("Type", "3")] if thumb is None else list(thumb)
        self.shot = shot
        self.clips = list(clips or [])
        self.thumb_image = bytes(12) if thumb_image is None else bytes(thumb_image)
        self.tail = bytes(tail)

    def info_tokens(self):
        tokens = tokens_of(self.info)
        size = []
        if "Width" not in tokens:
            size += ["Width", str(self.width)]
        if "Height" not in tokens:
            size += ["Height", str(self.height)]
        return size + tokens

    def thumb_tokens(self):
        return tokens_of(self.thumb)

    def shot_tokens(self):
        if self.shot is not None:
            return tokens_of(self.shot)
        drawings = sum(layer.stored_frame_count() for clip in self.clips for layer in clip.layers)
        return ["Name", "Shot 1", "Drawings", str(drawings)]

    def write_parts(self, out):
        """Puts the file's parts, in order, into `out` (put/begin/end, as _Out has them)."""
        out.put("lead", PASSED_BLOCK)
        out.put("info", header_block(header_text(self.info_tokens())))
        out.put("filler", PASSED_BLOCK)
        out.put("thumb", header_block(header_text(self.thumb_tokens())))
        out.put("thumb_image", image_block(self.thumb_image))
        for i in range(4):
            out.put(f"pass{i}", PASSED_BLOCK)
        out.put("shot", header_block(header_text(self.shot_tokens())))
        for c, clip in enumerate(self.clips):
            group = out.begin(f"clip{c}")
            clip._write(out, f"clip{c}")
            out.end(group)
        out.put("tail", self.tail)

    def build(self):
        """(file bytes, layout) in one pass."""
        out = _Out()
        self.write_parts(out)
        return bytes(out.buf), out.parts

    def to_bytes(self):
        """The file's bytes; the same project always gives the same bytes."""
        return self.build()[0]

    def layout(self):
        """Every written piece as Part(name, offset, length), in file order, groups
        before their members. Names: lead, info, filler, thumb, thumb_image, pass0..3,
        shot, clipC (group), clipC.pass, clipC.header, clipC.XS24, clipC.layerL (group),
        clipC.layerL.LNAM/.LNAW/.LRHD, clipC.layerL.frameF (group; F counts the layer's
        frame items) with .head (40 bytes up to the compressed data), .data (czmp data),
        .cont0.. (continuation blocks) or .raw, clipC.layerL.LEXT/.UDAT, clipC.STCK,
        clipC.XSRC, clipC.FCFG, tail."""
        return self.build()[1]

    def part(self, name):
        """The Part of the given name."""
        for part in self.layout():
            if part.name == name:
                return part
        raise KeyError(name)

    def expected_contents(self, clip, layer):
        """Layer.expected_contents of clips[clip].layers[layer] at the project size."""
        return self.clips[clip].layers[layer].expected_contents(self.width, self.height)

    def write(self, path):
        """Writes to_bytes() to path."""
        data = self.to_bytes()
        with open(path, "wb") as f:
            f.write(data)
        return path


__all__ = ["Part", "Layer", "Clip", "Project", "tokens_of", "RawBytes"]

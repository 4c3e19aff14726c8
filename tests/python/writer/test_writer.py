"""Self-checks of the project file writer: byte layouts, and whole files read back by a
small pure-Python walk that takes the same steps as the module's loader (marker and
tag scans, frame walk, end-of-layer codes, inflate, run-length and block decoding)."""

import zlib

import numpy as np
import pytest

import vorlen_writer as vw

SYNC = b"\x5a\xaf\xaa\xab"


# ---------------------------------------------------------------- reference walk


def be32(d, p):
    assert p + 4 <= len(d), f"u32 at {p} runs past the end"
    return int.from_bytes(d[p:p + 4], "big")


def tag_at(d, p, tag):
    return p + 4 <= len(d) and d[p:p + 4] == tag


def seek_block(d, cur, skip, max_steps, image=False):
    """Header (payload at +16) or image block (payload at +12); (payload or None, cursor)."""
    if cur == len(d):
        return None, cur
    p, steps = cur, 0
    while True:
        if tag_at(d, p, SYNC):
            if skip == 0:
                start = p + (12 if image else 16)
                length = be32(d, p + 8)
                return d[start:start + length], start + length
            skip -= 1
            p += 5
        else:
            if steps == max_steps:
                return None, p
            p += 1
        steps += 1
        if p >= len(d):
            return None, len(d)


def header_tokens(payload):
    if payload is None or len(payload) < 6:
        return []
    text = payload[:-4]
    units = [int.from_bytes(text[i:i + 2], "big") for i in range(0, len(text) - 1, 2)]
    tokens, acc = [], []

    def flush():
        tokens.append(b"".join(u.to_bytes(2, "big") for u in acc).decode("utf-16-be"))
        acc.clear()

    for u in units:
        if u <= 27:
            if tokens or acc:
                flush()
        else:
            acc.append(u)
    if acc:
        flush()
    return tokens


def scan_to(d, cur, *tags):
    while not any(tag_at(d, cur, t) for t in tags):
        assert cur < len(d), f"no {tags} before the end"
        cur += 1
    return cur


def skip_chunk(d, cur):
    return cur + 8 + be32(d, cur + 4)


def frame_spans(d, cur, continuation):
    assert tag_at(d, cur + 16, b"czmp")
    length = be32(d, cur + 36)
    spans, cur = [d[cur + 40:cur + 40 + length]], cur + 40 + length
    while continuation and cur != len(d) and not any(
            tag_at(d, a, t) for a in (cur, cur + 1) for t in (b"ZCHK", b"LEXT")):
        length = be32(d, cur + 8)
        spans.append(d[cur + 12:cur + 12 + length])
        cur += 12 + length
    return spans, cur


def inflate(span):
    out = b""
    while span:
        stream = zlib.decompressobj()
        out += stream.decompress(span)
        assert stream.eof, "zlib stream cut short"
        span = stream.unused_data
    return out


def decode_run(data, i):
    out = bytearray()
    while i < len(data) and i + 1 != len(data):
        c = data[i]
        if c < 128:
            i += 1
            for _ in range(c + 1):
                assert i + 4 <= len(data)
                out += bytes((data[i + 2], data[i + 1], data[i], data[i + 3]))
                i += 4
        else:
            assert i + 5 <= len(data)
            out += bytes((data[i + 3], data[i + 2], data[i + 1], data[i + 4])) * (257 - c)
            i += 5
    return bytes(out)


def place(k, bs, w, h):
    x0, y0 = (k % (w // bs)) * bs, (k // (w // bs)) * bs
    return x0, y0, min(bs, w - x0), min(bs, h - y0)


def compose_sraw(data, w, h, stored):
    bs, skip = be32(data, 8), be32(data, 12)
    i, entries = 20 + skip, []
    while len(data) - i >= 4:
        n = be32(data, i)
        if n:
            entries.append(np.frombuffer(decode_run(data[i + 4:i + 4 + n], 0), np.uint8))
            i += 4 + n
        else:
            entries.append((be32(data, i + 4), be32(data, i + 8)))
            i += 12
    canvas = np.full((h, w, 4), 0xFF, np.uint8)
    for f, e in enumerate(entries):
        x0, y0, cols, rows = place(f, bs, w, h)
        if isinstance(e, tuple):
            back, index = e
            if index >= len(entries):
                continue
            if back == 0:
                if isinstance(entries[index], tuple):
                    continue
                e = entries[index]
            else:
                sx, sy, sc, sr = place(index, bs, w, h)
                e = entries[f] = stored[len(stored) - back][sy:sy + sr, sx:sx + sc].reshape(-1)
        canvas[y0:y0 + rows, x0:x0 + cols] = e.reshape(rows, cols, 4)
    return canvas


def read_layer_frames(d, cur, w, h):
    """Frame chunks up to LEXT: ("DBOD"/"SRAW", pixels) or ("REPEAT", (mode, count))."""
    frames, stored = [], []
    while not tag_at(d, cur, b"LEXT"):
        assert cur < len(d), "frame list without LEXT"
        if not tag_at(d, cur, b"ZCHK") or d[cur + 8:cur + 12] not in (b"DBOD", b"SRAW"):
            cur += 1
            continue
        kind = d[cur + 8:cur + 12].decode()
        if kind == "SRAW" and (d[cur + 15], d[cur + 27], d[cur + 31]) == (12, 1, 100):
            spans, cur = frame_spans(d, cur, continuation=False)
            payload = inflate(spans[0])
            frames.append(("REPEAT", (be32(payload, 12), be32(payload, 16))))
            continue
        spans, cur = frame_spans(d, cur, continuation=True)
        data = b"".join(inflate(s) for s in spans)
        if kind == "DBOD":
            pixels = np.frombuffer(decode_run(data, 8), np.uint8).reshape(h, w, 4)
        else:
            pixels = compose_sraw(data, w, h, stored)
        stored.append(pixels)
        frames.append((kind, pixels))
    return frames, cur


def end_of_layer(d, cur):
    cur = skip_chunk(d, scan_to(d, cur, b"LEXT"))
    cur = skip_chunk(d, scan_to(d, cur, b"UDAT"))
    cur = scan_to(d, cur, b"LNAM", b"STCK")
    if tag_at(d, cur, b"LNAM"):
        return 0, cur
    cur = skip_chunk(d, cur)
    cur = skip_chunk(d, scan_to(d, cur, b"XSRC"))
    cur = skip_chunk(d, scan_to(d, cur, b"FCFG"))
    return (2 if len(d) - cur <= 3 else 1), cur


def load(d):
    """The load sequence over the whole file; returns records, clips, layers and codes."""
    info, cur = seek_block(d, 0, 1, 100)
    thumb, cur = seek_block(d, cur, 1, 100)
    image, cur = seek_block(d, cur, 0, 100, image=True)
    assert image is not None
    shot, cur = seek_block(d, cur, 4, 4096)
    result = {"info": header_tokens(info), "thumb": header_tokens(thumb), "shot": header_tokens(shot),
              "clips": [], "codes": []}
    w, h = (int(result["info"][result["info"].index(k) + 1]) for k in ("Width", "Height"))
    code = 1
    while code == 1:
        header, cur = seek_block(d, cur, 1, 2048)
        clip = {"tokens": header_tokens(header), "layers": []}
        result["clips"].append(clip)
        for x in range(100):
            if tag_at(d, cur + x, b"XS24"):
                cur = skip_chunk(d, cur + x)
                break
        else:
            raise AssertionError("no XS24 chunk")
        code = 0
        while code == 0:
            cur = scan_to(d, cur, b"LNAM")
            lnam = d[cur + 8:skip_chunk(d, cur)]
            cur = skip_chunk(d, cur)
            assert tag_at(d, cur, b"LNAW")
            lnaw = d[cur + 8:skip_chunk(d, cur)]
            cur = skip_chunk(d, cur)
            assert tag_at(d, cur, b"LRHD")
            lrhd = d[cur + 8:skip_chunk(d, cur)]
            cur = skip_chunk(d, cur)
            frames, cur = read_layer_frames(d, cur, w, h)
            clip["layers"].append({"lnam": lnam, "lnaw": lnaw, "lrhd": lrhd, "frames": frames})
            code, cur = end_of_layer(d, cur)
            result["codes"].append(code)
    return result


# ---------------------------------------------------------------- byte layouts


def test_blocks_chunks_and_header_text():
    assert vw.header_block(b"abc") == SYNC + bytes(4) + b"\0\0\0\x03" + bytes(4) + b"abc"
    assert vw.image_block(b"abc") == SYNC + bytes(4) + b"\0\0\0\x03" + b"abc"
    assert vw.chunk("LEXT", b"xy") == b"LEXT\0\0\0\x02xy"
    assert vw.header_text(["Width", "1920"]) == "Width\n1920\n".encode("utf-16-be") + bytes(4)
    assert vw.header_text(["é", "\U0001F600"], sep="\r\n", trailer=b"ABCD") == (
        b"\x00\xe9\x00\r\x00\n\xd8\x3d\xde\x00\x00\r\x00\nABCD")
    assert header_tokens(vw.header_text(["A", "", "B"])) == ["A", "", "B"]
    assert zlib.decompress(vw.zlib_stream(b"pixels")) == b"pixels"
    with pytest.raises(ValueError):
        vw.chunk("LONGTAG", b"")


def test_frame_chunk_head_continuation_and_repeat_bytes():
    parts = [vw.zlib_stream(b"a"), vw.zlib_stream(b"bc"), vw.zlib_stream(b"")]
    data = vw.frame_chunk("DBOD", parts)
    c = len(parts[0])
    assert data[0:4] == b"ZCHK" and data[8:12] == b"DBOD" and data[16:20] == b"czmp"
    assert be32(data, 36) == c and data[40:40 + c] == parts[0]
    assert (data[15], data[27], data[31]) == (0, 0, 0)
    cont = data[40 + c:]
    assert cont == vw.image_block(parts[1]) + vw.image_block(parts[2])
    spans, end = frame_spans(data + b"LEXT", 0, continuation=True)
    assert spans == parts and end == len(data)

    record = vw.frame_chunk("SRAW", [vw.zlib_stream(vw.repeat_payload(4, 3))], repeat=True)
    assert (record[15], record[27], record[31]) == (12, 1, 100)
    payload = zlib.decompress(record[40:])
    assert len(payload) == 20 and (be32(payload, 12), be32(payload, 16)) == (4, 3)


def test_frame_data_layouts():
    rgba = vw.gradient(3, 5, 2)
    dbod = vw.dbod_data(rgba)
    assert (be32(dbod, 0), be32(dbod, 4)) == (5, 3)
    assert decode_run(dbod, 8) == rgba.tobytes()

    block = vw.solid(2, 2, (9, 8, 7, 6))
    assert vw.sraw_pixel_record(block) == b"\0\0\0\x05" + b"\xfd\x07\x08\x09\x06"
    assert vw.sraw_reference_record(1, 5) == b"\0\0\0\0\0\0\0\x01\0\0\0\x05"
    sraw = vw.sraw_data([b"R1", b"R2"], 16, skip=b"xyz")
    assert sraw == bytes(8) + b"\0\0\0\x10" + b"\0\0\0\x03" + bytes(4) + b"xyzR1R2"


@pytest.mark.parametrize("pixels, stream", [
    ([[0x30, 0x20, 0x10, 0x40]], "0010203040"),
    ([[3, 2, 1, 4]] * 2, "ff01020304"),
    ([[3, 2, 1, 4]] * 129, "8001020304"),
    ([[3, 2, 1, 4]] * 130, "800102030400" + "01020304"),
    ([[i, 0, 0, 255] for i in range(128)], "7f" + "".join(f"0000{i:02x}ff" for i in range(128))),
])
def test_run_stream_packets(pixels, stream):
    assert vw.run_stream(np.array(pixels, np.uint8)).hex() == stream


@pytest.mark.parametrize("rgba", [
    vw.gradient(37, 53, 0), vw.gradient(8, 300, 5), vw.solid(3, 700, (1, 2, 3, 4)), np.zeros((0, 4), np.uint8),
    np.tile(np.array([[1, 1, 1, 1], [1, 1, 1, 1], [2, 2, 2, 2]], np.uint8), (200, 1)),
])
def test_run_stream_decodes_back(rgba):
    assert decode_run(vw.run_stream(rgba), 0) == rgba.tobytes()


# ---------------------------------------------------------------- whole files

W, H = 40, 36


def sample_project(tail=b""):
    g = [vw.gradient(H, W, s) for s in range(4)]
    ink = vw.Layer(name="Ink", name_ascii="ink", first_frame_num=3, frame_offset=-2, opacity_raw=128, flags=0x55,
                   repeat_in=1, repeat_out=3, group_id=7, blend_mode=29, frames=[
                       vw.DbodFrame(g[0], streams=3, continuation=2),
                       vw.SrawFrame(g[1], block_size=16, continuation=1),
                       vw.RawBytes(b"\x00"),  # one byte may follow a stored frame
                       vw.SrawFrame(g[2], block_size=16, references={0: (1, 2), 1: (0, 0), 3: (0, 1), 4: (2, 5)}),
                       vw.RepeatFrame(1, 2), vw.RepeatFrame(1, 0), vw.RepeatFrame(4, 3),
                       vw.RawBytes(b"ZCHKjunkZCHK" + bytes(40)),  # passed over byte by byte after a repeat
                       vw.RepeatFrame(0, 0), vw.DbodFrame(g[3])])
    empty = vw.Layer(name="Leer", frames=[])
    paint = vw.Layer(name="Farbe ü", frames=[vw.SrawFrame(g[3], block_size=W), vw.RepeatFrame(5, 0)])
    return vw.Project(
        width=W, height=H, info=[("FrameRate", "25.0"), "Notes", "a note", ("Author", "Tester")],
        clips=[vw.Clip(name="Intro", fields=[("MarkIn", "1")], layers=[ink, empty]),
               vw.Clip(name="Outro", layers=[paint])], tail=tail)


@pytest.mark.parametrize("tail", [b"", b"\0", b"\0\0\0"])
def test_project_reads_back(tail):
    project = sample_project(tail)
    data = project.to_bytes()
    assert data == project.to_bytes() == sample_project(tail).to_bytes()
    got = load(data)
    assert got["info"] == ["Width", str(W), "Height", str(H), "FrameRate", "25.0", "Notes", "a note",
                           "Author", "Tester"]
    assert got["thumb"] == ["Width", "2", "Height", "2", "Type", "3"]
    assert got["shot"] == ["Name", "Shot 1", "Drawings", "5"]
    assert [c["tokens"] for c in got["clips"]] == [["Name", "Intro", "MarkIn", "1"], ["Name", "Outro"]]
    assert got["codes"] == [0, 1, 2]

    ink = got["clips"][0]["layers"][0]
    assert ink["lnam"] == b"ink\0" and ink["lnaw"] == b"Ink\0"
    r = ink["lrhd"]
    assert len(r) == 64
    assert (be32(r, 0), r[4:8], be32(r, 8)) == (3, b"\xff\xff\xff\xfe", 8)
    assert (r[19], r[31], r[45], r[53], r[57], be32(r, 60)) == (128, 0x55, 3, 1, 7, 29)
    assert got["clips"][1]["layers"][0]["lnaw"] == "Farbe ü".encode() + b"\0"

    for c, clip in enumerate(project.clips):
        for l, layer in enumerate(clip.layers):
            frames = got["clips"][c]["layers"][l]["frames"]
            written = [f for f in layer.frames if not isinstance(f, vw.RawBytes)]
            assert len(frames) == len(written)
            for (kind, value), frame in zip(frames, written):
                if kind == "REPEAT":
                    assert value == (frame.mode, frame.count)
            stored = [pixels for kind, pixels in frames if kind != "REPEAT"]
            expected = project.expected_contents(c, l)
            sources = layer.expected_sources()
            shown = [e for i, (e, s) in enumerate(zip(expected, sources)) if s == i]
            assert len(shown) == len(stored)
            for want, have in zip(shown, stored):
                np.testing.assert_array_equal(want, have)


def test_layout_names_the_written_pieces():
    project = sample_project()
    data, parts = project.build()
    leaves = [p for p in parts if not any(q is not p and q.name.startswith(p.name + ".") for q in parts)]
    assert sum(p.length for p in leaves) == len(data)
    assert all(a.end == b.offset for a, b in zip(leaves, leaves[1:]))
    for p in parts:
        last = p.name.rsplit(".", 1)[-1]
        if last in ("LNAM", "LNAW", "LRHD", "LEXT", "UDAT", "XS24", "STCK", "XSRC", "FCFG"):
            assert data[p.offset:p.offset + 4] == last.encode()
        if last.startswith(("lead", "filler", "pass", "info", "thumb", "shot", "header", "cont")):
            assert data[p.offset:p.offset + 4] == SYNC
        if last.startswith("frame"):
            assert data[p.offset:].startswith({"frame2": b"\0ZCHK", "frame7": b"ZCHKjunk"}.get(last, b"ZCHK"))
    head = project.part("clip0.layer0.frame3.head")
    assert data[head.offset + 8:head.offset + 12] == b"SRAW"


# ---------------------------------------------------------------- expected entries


_colour = iter(range(256))


def stored_frames(n):
    return [vw.DbodFrame(vw.solid(1, 1, (next(_colour), 0, 0, 255))) for _ in range(n)]


R = vw.RepeatFrame


@pytest.mark.parametrize("frames, sources", [
    (stored_frames(3) + [R(1, 2), R(1, 0), R(1, 0), R(1, 0)], [0, 1, 2, 1, 2, 1, 2]),
    (stored_frames(4) + [R(4, 3)] + [R(4, 0)] * 4, [0, 1, 2, 3, 2, 1, 2, 3, 2]),
    (stored_frames(2) + [R(0, 0), R(1, 1)], [0, 1, 1, 1]),
    (stored_frames(2) + [R(0, 0), R(0, 0)] + stored_frames(1), [0, 1, 1, 1, 4]),
    (stored_frames(2) + [R(0, 0)] + stored_frames(1) + [R(1, 2)], [0, 1, 1, 3, 1]),  # a hold shows its source
    (stored_frames(3) + [R(1, 2), R(1, 2), R(1, 0)], [0, 1, 2, 1, 2, 2]),  # a run entry shows the last stored
    (stored_frames(2) + [R(3, 2), R(3, 0)] + stored_frames(1) + [R(0, 0)], [0, 1, 2, 2]),
    (stored_frames(3) + [R(5, 2), R(5, 0)], [0, 1, 2, (1, 2), (1, 2)]),
    (stored_frames(1) + [R(1, 4)], [0, 0]),  # fewer entries than the count: clamped to the first
])
def test_expected_sources_follow_repeat_runs(frames, sources):
    assert vw.expected_sources(frames) == sources
    contents = vw.expected_contents(frames)
    assert len({int(contents[i][0, 0, 0]) for i, s in enumerate(sources) if s == i}) == sources.count(None) + len(
        [i for i, s in enumerate(sources) if s == i])
    for got, src in zip(contents, sources):
        assert got is None if isinstance(src, tuple) else np.array_equal(got, contents[src])


def test_expected_sraw_composition():
    a, b = vw.gradient(8, 20, 1), vw.gradient(8, 20, 2)
    frames = [vw.SrawFrame(a, block_size=4),
              vw.SrawFrame(b, block_size=4, references={0: (1, 9), 1: (0, 0), 2: (0, 4), 3: (0, 1)})]
    first, second = vw.expected_contents(frames)
    np.testing.assert_array_equal(first[:, :20], a[:, :20])
    np.testing.assert_array_equal(second[0:4, 0:4], a[4:8, 16:20])  # block 9 of the frame before
    np.testing.assert_array_equal(second[0:4, 4:8], a[4:8, 16:20])  # same-frame copy of a resolved block
    np.testing.assert_array_equal(second[0:4, 8:12], b[0:4, 16:20])  # a later pixel block
    assert (second[0:4, 12:16] == 0xFF).all()  # block 1 stays a same-frame reference
    np.testing.assert_array_equal(second[4:8], b[4:8])

    c = vw.gradient(6, 7, 3)
    odd = vw.expected_contents([vw.SrawFrame(c, block_size=3, references={0: (0, 3), 1: (0, 0)})])[0]
    assert (odd[:, 6] == 0xFF).all() and (odd[0:3, 3:6] == 0xFF).all()  # outside the grid; reference to a reference
    np.testing.assert_array_equal(odd[0:3, 0:3], c[3:6, 3:6])
    np.testing.assert_array_equal(odd[3:6, 0:6], c[3:6, 0:6])
    with pytest.raises(ValueError):
        vw.expected_contents([vw.SrawFrame(a, block_size=4, references={0: (1, 0)})])
    with pytest.raises(ValueError):
        vw.expected_sources([R(0, 0)])

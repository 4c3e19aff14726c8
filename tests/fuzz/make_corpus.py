"""Writes the seed corpus of every fuzz target with the synthetic writer.

Usage: python make_corpus.py OUT_DIR   (writer/ on PYTHONPATH)

OUT_DIR/<target>/ gets one file per seed, named by its hash: for fuzz_load,
fuzz_decode and fuzz_interchange whole projects of every frame kind (DBOD with several streams and
continuation blocks, SRAW with block references, repeat runs of every mode and
holds, repeat modes before and after the layer); for fuzz_header_text header text
payloads; for fuzz_run_stream, fuzz_sraw and fuzz_png_encode their input layouts (see
the targets).
"""

import hashlib
import pathlib
import struct
import sys

import vorlen_writer as vw

W, H = 8, 6


def projects():
    f = [vw.gradient(H, W, seed) for seed in range(4)]
    solid = vw.solid(H, W, (10, 20, 30, 255))
    dbod = vw.Layer(name="Dbod", frames=[vw.DbodFrame(f[0]), vw.DbodFrame(f[1], streams=2, continuation=1),
                                         vw.DbodFrame(solid)])
    sraw = vw.Layer(name="Sraw", repeat_in=1, repeat_out=2, frame_offset=-2, frames=[
        vw.SrawFrame(f[0], block_size=4),
        vw.SrawFrame(f[1], block_size=4, references={0: (1, 0), 3: (0, 1)}),
        vw.SrawFrame(f[2], block_size=8, continuation=1),
        vw.SrawFrame(f[3], block_size=3, references={1: (2, 1)})])
    loop = vw.Layer(name="Loop", repeat_out=3, frames=[
        vw.DbodFrame(f[0]), vw.DbodFrame(f[1]), vw.DbodFrame(f[2]),
        vw.RepeatFrame(mode=1, count=2), vw.RepeatFrame(mode=1, count=0), vw.RepeatFrame(mode=1, count=0)])
    pingpong = vw.Layer(name="PingPong", repeat_in=4, frames=[
        vw.DbodFrame(f[0]), vw.SrawFrame(f[1], block_size=4), vw.DbodFrame(f[2]),
        vw.RepeatFrame(mode=4, count=3), vw.RepeatFrame(mode=4, count=0), vw.RepeatFrame(mode=4, count=0)])
    random_run = vw.Layer(name="Random", frames=[
        vw.DbodFrame(f[0]), vw.DbodFrame(f[1]), vw.RepeatFrame(mode=5, count=2),
        vw.RepeatFrame(mode=5, count=0), vw.RepeatFrame(mode=5, count=0)])
    holds = vw.Layer(name="Holds", frames=[
        vw.RepeatFrame(mode=0, count=0), vw.DbodFrame(f[3]), vw.RepeatFrame(mode=0, count=0),
        vw.RepeatFrame(mode=1, count=1), vw.RawBytes(b"\xff")])
    empty_layer = vw.Layer(name="Empty", repeat_in=2, repeat_out=2, frames=[])
    info = [("FrameRate", "25.0"), ("PixelAspectRatio", "1.0"), "Notes", "a note", ("Author", "Ann")]
    clip_fields = [("MarkInPosition", "1"), ("MarkOutPosition", "6"), ("Dialog", "Hi")]
    yield vw.Project(width=W, height=H)
    yield vw.Project(width=W, height=H, info=info, clips=[vw.Clip(name="All", fields=clip_fields,
                     layers=[dbod, sraw, loop, pingpong, random_run, holds, empty_layer])])
    for layer in (dbod, sraw, loop, pingpong, random_run, holds, empty_layer):
        yield vw.Project(width=W, height=H, clips=[vw.Clip(name=layer.name, layers=[layer])])
    yield vw.Project(width=W, height=H, clips=[vw.Clip(name="A", layers=[dbod]), vw.Clip(name="B", layers=[loop])],
                     tail=b"\0\0")
    yield vw.Project(width=1, height=1, clips=[vw.Clip(layers=[vw.Layer(frames=[vw.DbodFrame(vw.solid(1, 1, (1, 2, 3, 4)))])])])


def header_texts():
    yield vw.header_text([])
    yield vw.header_text(["Width", "640", "Height", "480", "FrameRate", "25.0", "Notes", "x", "y"])
    yield vw.header_text(["Name", "Shot 1", "Drawings", "12"])
    yield vw.header_text(["Name", "Intro", "MarkInPosition", "-1", "MarkOutPosition", "1,000", "DialogSize", "1.5"])
    yield vw.header_text(["Widthé", "\U0001F600"], sep="\x1b")


def run_streams():
    for seed in range(3):
        stream = vw.run_stream(vw.gradient(4, 8, seed))
        yield struct.pack(">I", 4 * 32) + b"\0" + stream
    yield struct.pack(">I", 64) + b"\x02" + b"\xff\xff" + vw.run_stream(vw.solid(4, 4, (1, 2, 3, 4)))


def sraw_inputs():
    size = struct.pack(">HH", W - 1, H - 1)  # the target adds 1 to each
    f = vw.gradient(H, W, 5)
    for block, refs in ((4, None), (4, {0: (1, 0), 1: (0, 0), 2: (2, 3)}), (3, {3: (1, 1)}), (8, None)):
        frame = vw.SrawFrame(f, block_size=block, references=refs)
        yield size + frame.raw_data()
    yield size + vw.sraw_data([vw.sraw_reference_record(1, 0)], 64, skip=b"abc")


def png_inputs():
    """A width byte, a settings byte, then pixels: strokes on transparency, grain, flat
    fills with a soft edge, blank."""
    strokes = bytearray(24 * 20 * 4)
    for y in range(20):
        strokes[(y * 24 + y % 24) * 4:(y * 24 + y % 24) * 4 + 4] = bytes((20, 20, 30, 255))
    grain = vw.gradient(20, 24, 3).tobytes()
    for setting in (0, 1, 2, 5, 13, 26, 47):
        yield bytes((23, setting)) + bytes(strokes)
        yield bytes((23, setting)) + grain
    fills = bytearray()
    for y in range(20):
        for x in range(24):
            fills += bytes((200, 60, 40, 255)) if x < 8 + y // 2 else bytes((200, 60, 40, 128)) if x == 8 + y // 2 else bytes(4)
    for setting in (0, 1, 7, 8, 19):
        yield bytes((23, setting)) + bytes(fills)
    yield bytes((0, 0)) + bytes(64)


def output_records():
    """Records of vorlen-dump's output folders: with files, without, and a name not UTF-8."""
    head = ('{"tool": "vorlen-dump", "version": "0.1.0",\n'
            ' "project": {"path": "/p/scene.vorlen", "size": 1476, "mtime_ns": 1765750000123456789, '
            '"header_hash": "914be43d661d469c"},\n')
    yield (head + ' "options": ["--mark", "--clip=Intro"],\n "files": [\n  "dump_Intro/Ink/Ink_filedump_0002.png",\n'
           '  "\\udcff \\u00e9\\\"\\\\.png"\n ]}\n').encode()
    yield (head + ' "options": [],\n "files": [\n ]}\n').encode()


def write(out, target, seeds):
    folder = out / target
    folder.mkdir(parents=True, exist_ok=True)
    for seed in seeds:
        (folder / hashlib.sha1(seed).hexdigest()).write_bytes(seed)


def main(out):
    out = pathlib.Path(out)
    whole = [p.to_bytes() for p in projects()]
    write(out, "fuzz_load", whole)
    write(out, "fuzz_decode", whole)
    write(out, "fuzz_interchange", whole)
    write(out, "fuzz_header_text", list(header_texts()))
    write(out, "fuzz_run_stream", list(run_streams()))
    write(out, "fuzz_sraw", list(sraw_inputs()))
    write(out, "fuzz_png_encode", list(png_inputs()))
    write(out, "fuzz_output_record", list(output_records()))


if __name__ == "__main__":
    main(sys.argv[1])

"""VorlenClip.write_oca() and write_xdts(): every position of every layer rebuilt from the
Open Cel Animation document and from the exchange timesheet equals read_frame there; the
documents carry every key with its type (OCA) and validate against the format's schema
(XDTS); names from the file stay inside the output folder."""

import json
import pathlib

import jsonschema
import numpy as np
import pytest
from PIL import Image

import vorlen_writer as vw
from Vorlen import VorlenFile

W, H = 4, 3
DATA = pathlib.Path(__file__).parents[2] / "data"
OCA_SCHEMA = json.loads((DATA / "oca.schema.json").read_text(encoding="utf-8"))
XDTS_SCHEMA = json.loads((DATA / "xdts.schema.json").read_text(encoding="utf-8"))
FIRST_LINE = "exchangeDigitalTimeSheet Save Data"
INVISIBLE, LIGHTTABLE, PRESERVE = 0x01, 0x02, 0x40


def key(k):
    return vw.DbodFrame(vw.solid(H, W, (k, 2 * k % 256, 255 - k, 255)))


def run(mode, count, more):
    return [vw.RepeatFrame(mode, count)] + [vw.RepeatFrame(mode, 0) for _ in range(more)]


MARKS = [("MarkIn", "1"), ("MarkInPosition", "-6"), ("MarkOut", "1"), ("MarkOutPosition", "14")]

# name: (clip fields, [Layer keyword arguments])
CASES = {
    "holds": ([], [dict(frames=[key(1), key(2), vw.RepeatFrame(1, 0), vw.RepeatFrame(1, 1), key(3)])]),
    "loop and ping-pong": ([], [dict(frame_offset=3, repeat_out=1, frames=[key(1), key(2), key(3)] + run(1, 2, 3)),
                                dict(frame_offset=-2, repeat_in=2, repeat_out=3,
                                     frames=[key(k) for k in range(4)] + run(4, 3, 4))]),
    "negative offset, random run": ([], [dict(frame_offset=-4, repeat_in=3, frames=[key(1), key(2), key(3)] + run(5, 3, 5))]),
    "empty runs between layers": ([], [dict(frame_offset=-7, frames=[key(1), vw.RepeatFrame(1, 0), key(2)]),
                                       dict(frame_offset=6, frames=[key(5)]), dict(name="Nothing")]),
    "identical drawings": ([], [dict(frames=[key(9), key(7), key(9), vw.RepeatFrame(1, 0), key(7), key(9)])]),
    "flags, blend modes and opacity": ([], [dict(flags=INVISIBLE, blend_mode=11, opacity_raw=0, frames=[key(1)]),
                                            dict(flags=LIGHTTABLE, blend_mode=4, opacity_raw=128, frames=[key(2)]),
                                            dict(flags=PRESERVE, blend_mode=40, opacity_raw=255, frames=[key(3)])]),
    "marks beyond the layers": (MARKS, [dict(frame_offset=-2, repeat_in=1, repeat_out=2, frames=[key(1), key(2), key(3)]),
                                        dict(frame_offset=4, repeat_out=3, frames=[
                                            vw.SrawFrame(vw.gradient(H, W, 3), block_size=2), vw.RepeatFrame(1, 0)])]),
}


def project(name):
    fields, layers = CASES[name]
    defs = [vw.Layer(**{"name": f"L{i}", **kw}) for i, kw in enumerate(layers)]
    return vw.Project(width=W, height=H, info=[("FrameRate", "12.0")], clips=[vw.Clip("C", fields=fields, layers=defs)])


def picture(path):
    return np.asarray(Image.open(path).convert("RGBA"))


def assert_shows(layer, position, path):
    """The frame read at `position` is the picture at `path`, or nothing for None."""
    frame = layer.read_frame(position)
    if path is None:
        assert frame is not None and not frame.any(), position
    else:
        assert np.array_equal(frame, picture(path)), (position, path)


def oca_frame_at(frames, position):
    found = [f for f in frames if f["frameNumber"] <= position < f["frameNumber"] + f["duration"]]
    assert len(found) == 1, position
    return found[0]


def read_xdts(path):
    text = path.read_text(encoding="utf-8")
    first, _, rest = text.partition("\n")
    assert first == FIRST_LINE
    sheet = json.loads(rest)
    jsonschema.validate(sheet, XDTS_SCHEMA)
    return sheet


def xdts_cell_at(track, frame):
    value = "SYMBOL_NULL_CELL"
    for entry in track["frames"]:
        if entry["frame"] <= frame:
            value = entry["data"][0]["values"][0]
    return value


@pytest.mark.parametrize("name", list(CASES))
def test_oca_rebuilds_every_position(write, tmp_path, name):
    with VorlenFile(write(project(name)), diagnostics="off") as f:
        clip = f[0]
        document_path = clip.write_oca(tmp_path / "out")
        assert document_path == tmp_path / "out" / "C.oca" / "C.oca"
        doc = json.loads(document_path.read_text(encoding="utf-8"))
        jsonschema.validate(doc, OCA_SCHEMA)
        shown = clip.frame_range
        assert (doc["startTime"], doc["endTime"], doc["frameRate"]) == (shown.start, shown.stop - 1, 12.0)
        assert [l["name"] for l in doc["layers"]] == [l.name for l in clip.layers]  # bottom first: stored order
        for layer, listed in zip(clip.layers, doc["layers"]):
            covered = sum(f["duration"] for f in listed["frames"])
            assert covered == len(shown)
            for position in shown:
                frame = oca_frame_at(listed["frames"], position)
                blank = frame["name"] == "_blank"
                assert blank == (frame["fileName"] == "")
                assert_shows(layer, position, None if blank else document_path.parent / frame["fileName"])


@pytest.mark.parametrize("name", list(CASES))
def test_xdts_rebuilds_every_position(write, tmp_path, name):
    with VorlenFile(write(project(name)), diagnostics="off") as f:
        clip = f[0]
        sheet_path = clip.write_xdts(tmp_path / "out")
        assert sheet_path == tmp_path / "out" / "C" / "C.xdts"
        table = read_xdts(sheet_path)["timeTables"][0]
        shown = clip.frame_range
        assert table["duration"] == len(shown) and table["name"] == "C"
        names = table["timeTableHeaders"][0]["names"]
        tracks = table["fields"][0]["tracks"]
        assert [t["trackNo"] for t in tracks] == list(range(len(clip.layers))) == list(range(len(names)))
        for layer, track in zip(clip.layers, tracks):
            values = [e["data"][0]["values"][0] for e in track["frames"]]
            assert all(a != b for a, b in zip(values, values[1:]))  # a value only where it changes
            name = names[track["trackNo"]]
            for frame, position in enumerate(shown):
                value = xdts_cell_at(track, frame)
                path = None if value == "SYMBOL_NULL_CELL" else sheet_path.parent / name / f"{name}.{int(value):04d}.png"
                assert_shows(layer, position, path)


def test_identical_drawings_are_written_once(write, tmp_path):
    with VorlenFile(write(project("identical drawings"))) as f:
        f[0].write_oca(tmp_path / "oca")
        f[0].write_xdts(tmp_path / "xdts")
    assert sorted(p.name for p in (tmp_path / "oca" / "C.oca" / "L0").iterdir()) == ["L0_e0000.png", "L0_e0001.png"]
    assert sorted(p.name for p in (tmp_path / "xdts" / "C" / "L0").iterdir()) == ["L0.0001.png", "L0.0002.png"]


def test_oca_layer_keys_follow_the_layer(write, tmp_path):
    with VorlenFile(write(project("flags, blend modes and opacity"))) as f:
        doc = json.loads(f[0].write_oca(tmp_path).read_text(encoding="utf-8"))
    layers = doc["layers"]
    assert [(l["visible"], l["reference"], l["inheritAlpha"]) for l in layers] == [
        (False, False, False), (True, True, False), (True, False, True)]
    assert [l["opacity"] for l in layers] == [0.0, 128 / 255, 1.0]
    assert [(l["blendingMode"], l["vorlenBlendMode"]) for l in layers] == [
        ("multiply", "MULTIPLY"), ("normal", "LIGHT"), ("normal", "???")]


def test_a_span_of_positions_and_none(write, tmp_path):
    with VorlenFile(write(project("holds"))) as f:
        doc = json.loads(f[0].write_oca(tmp_path, 2, 9).read_text(encoding="utf-8"))
        assert (doc["startTime"], doc["endTime"]) == (2, 8)
        assert sum(fr["duration"] for fr in doc["layers"][0]["frames"]) == 7
        table = read_xdts(f[0].write_xdts(tmp_path, -3, 1))["timeTables"][0]
        assert table["duration"] == 4
        assert table["fields"][0]["tracks"][0]["frames"][0]["frame"] == 3
        for write_to in (f[0].write_oca, f[0].write_xdts):
            with pytest.raises(ValueError, match="no positions"):
                write_to(tmp_path, 5, 5)


HOSTILE = ["..", "a/b", "../../up", "\x01bell", "same", "same", "."]


def test_hostile_names_stay_inside(write, tmp_path):
    """Clip and layer names with separators, dots, control bytes and collisions become
    safe, distinct folders inside OUT; the documents carry the names as the file holds them."""
    layers = [vw.Layer(n, name_ascii=n, frames=[key(i + 1)]) for i, n in enumerate(HOSTILE)]
    clips = [vw.Clip(n, layers=layers) for n in ["..", "same", "same", "x/../y"]]
    out = tmp_path / "deep" / "out"
    path = write(vw.Project(width=W, height=H, clips=clips))
    with VorlenFile(path) as f:
        for clip in f.clips:
            oca = clip.write_oca(out)
            xdts = clip.write_xdts(out)
            doc = json.loads(oca.read_text(encoding="utf-8"))
            assert doc["name"] == clip.name and [l["name"] for l in doc["layers"]] == [l.name for l in clip.layers]
            names = read_xdts(xdts)["timeTables"][0]["timeTableHeaders"][0]["names"]
            assert len(set(names)) == len(names)
            for layer, name in zip(clip.layers, names):
                assert (xdts.parent / name / f"{name}.0001.png").is_file()
            for frame in (fr for l in doc["layers"] for fr in l["frames"]):
                assert (oca.parent / frame["fileName"]).resolve().is_relative_to(oca.parent.resolve())
    outside = set(tmp_path.rglob("*")) - set(out.rglob("*"))
    assert outside == {path, tmp_path / "deep", out}
    folders = sorted(p.name for p in out.iterdir())
    assert folders == sorted(["__", "__.oca", "same", "same.oca", "same (2)", "same (2).oca", "x_.._y", "x_.._y.oca"])


def test_layers_by_name(write, tmp_path):
    with VorlenFile(write(project("empty runs between layers"))) as f:
        doc = json.loads(f[0].write_oca(tmp_path, layers=["L1"]).read_text(encoding="utf-8"))
        assert [layer["name"] for layer in doc["layers"]] == ["L1"]
        table = read_xdts(f[0].write_xdts(tmp_path, layers=["Nothing", "L0"]))["timeTables"][0]
        assert table["timeTableHeaders"][0]["names"] == ["L0", "Nothing"]  # bottom first, whatever the order asked
        for layers, message in [([], "names no layer"), (["L0", "Gone"], 'layer "Gone" is not in the clip')]:
            with pytest.raises(ValueError, match=message):
                f[0].write_oca(tmp_path / "x", layers=layers)
        assert not (tmp_path / "x").exists()

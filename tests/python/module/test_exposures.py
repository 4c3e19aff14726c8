"""Which stored frame each timeline position shows (VorlenLayer.exposures) and the clip's
exposure sheet (VorlenClip.exposure_sheet): checked against the writer's own truth, against
read_frame at every position, and against the sheet's JSON Schema."""

import csv
import io
import json
import pathlib

import jsonschema
import numpy as np
import pytest
from PIL import Image

import vorlen_writer as vw
from Vorlen import VorlenFile

W, H = 4, 3
SCHEMA_PATH = pathlib.Path(__file__).parents[3] / "src" / "tools" / "vorlen_batch" / "exposure.schema.json"


def key(k):
    return vw.DbodFrame(vw.solid(H, W, (k, 2 * k % 256, 255 - k, 255)))


def run(mode, count, more):
    return [vw.RepeatFrame(mode, count)] + [vw.RepeatFrame(mode, 0) for _ in range(more)]


# name: (frame_offset, repeat_in, repeat_out, frames)
CASES = {
    "holds": (0, 0, 0, [key(1), key(2), vw.RepeatFrame(1, 0), vw.RepeatFrame(1, 1), key(3)]),
    "loop, repeat after": (3, 0, 1, [key(1), key(2), key(3)] + run(1, 2, 3)),
    "ping-pong, ping-pong before, hold after": (-2, 2, 3, [key(k) for k in range(4)] + run(4, 3, 4)),
    "random, negative offset": (-4, 3, 0, [key(1), key(2), key(3)] + run(5, 3, 5)),
    "none before and after": (-7, 0, 0, [key(1), vw.RepeatFrame(1, 0), key(2)]),
    "repeat before, loop of 4 over 48": (5, 1, 2, [key(k) for k in range(4)] + run(1, 4, 43)),
    "hold of an sraw frame": (1, 3, 1, [vw.SrawFrame(vw.gradient(H, W, 3), block_size=2), vw.RepeatFrame(1, 0)]),
}


def timeline_entry(offset, repeat_in, repeat_out, n, position):
    """The entry shown at a position, by the layer's repeat modes; None for nothing."""
    d = position - offset
    if 0 <= d < n:
        return d
    mode = repeat_in if d < 0 else repeat_out
    if n == 0 or mode not in (1, 2, 3):
        return None
    if mode == 1:
        return d % n
    if mode == 2:
        if n == 1:
            return 0
        t = d % (2 * n - 2)
        return t if t < n else 2 * n - 2 - t
    return 0 if d < 0 else n - 1


@pytest.mark.parametrize("name", list(CASES))
def test_exposures_follow_the_writer_and_read_frame(write, name):
    offset, repeat_in, repeat_out, frames = CASES[name]
    layer_def = vw.Layer("L", frame_offset=offset, repeat_in=repeat_in, repeat_out=repeat_out, frames=frames)
    sources = layer_def.expected_sources()
    contents = layer_def.expected_contents(W, H)
    path = write(vw.Project(width=W, height=H, clips=[vw.Clip("C", layers=[layer_def])]))
    with VorlenFile(path, diagnostics="off") as f:
        clip = f[0]
        layer = clip[0]
        shown = clip.frame_range
        assert layer.exposures() == layer.exposures(shown.start, shown.stop)
        assert len(layer.exposures()) == len(shown)
        positions = range(shown.start - 11, shown.stop + 11)
        exposures = layer.exposures(positions.start, positions.stop)
        assert len(exposures) == len(positions)
        for position, entry in zip(positions, exposures):
            index = timeline_entry(offset, repeat_in, repeat_out, len(sources), position)
            truth = None if index is None else sources[index]
            if isinstance(truth, tuple):
                assert entry in truth, position
            else:
                assert entry == truth, position
            pixels = layer.read_frame(position)
            if entry is None:
                assert pixels is None or not pixels.any(), position
                continue
            assert np.array_equal(pixels, layer.read_frame(offset + entry)), position
            if contents[entry] is not None:
                assert np.array_equal(pixels, contents[entry]), position


def test_exposures_of_empty_ranges_and_layers(write):
    empty = vw.Layer("Empty", repeat_in=1, repeat_out=2)
    path = write(vw.Project(width=W, height=H, clips=[vw.Clip("C", layers=[vw.Layer("A", frames=[key(1)]), empty])]))
    with VorlenFile(path) as f:
        assert f[0][0].exposures(5, 5) == [] and f[0][0].exposures(5, 2) == []
        assert f[0][0].exposures(-1, 2) == [None, 0, None]
        assert f[0][1].exposures(-2, 1) == [None] * 3  # nothing to repeat


@pytest.mark.parametrize("far", ["layer offsets", "marks"])
def test_a_range_the_file_claims_is_bounded_unless_asked_for(write, far):
    """Two layers two billion positions apart, or marks that far apart: the lists and
    sheets that default to the clip's frame range refuse it instead of filling memory;
    positions asked for by start and stop still come."""
    layers = [vw.Layer("A", frame_offset=-2_000_000_000, frames=[key(1)]), vw.Layer("B", frame_offset=5, frames=[key(2)])]
    fields = [("MarkIn", "1"), ("MarkInPosition", "-2000000000"), ("MarkOut", "1"), ("MarkOutPosition", "2000000000")]
    clip = vw.Clip("Far", fields=fields if far == "marks" else [], layers=layers if far != "marks" else layers[1:])
    with VorlenFile(write(vw.Project(width=W, height=H, clips=[clip]))) as f:
        layer = f[0].layers[-1]
        for call in (layer.exposures, f[0].exposure_sheet, lambda: layer.exposures(stop=4)):
            with pytest.raises(ValueError, match=r'clip "Far": \d+ positions from its frame range'):
                call()
        assert layer.exposures(4, 7) == [None, 0, None]


def sheet_project():
    """Clip "Scene": Ink loops 4 drawings over 48 positions; "Paint \"q\" ü" stores two
    frames with identical pixels and one other, from a negative offset."""
    ink = vw.Layer("Ink", frame_offset=0, opacity_raw=128, flags=0x45, blend_mode=11,
                   frames=[key(k) for k in range(4)] + run(1, 4, 43))
    paint = vw.Layer('Paint "q" \u00fc', name_ascii="Paint", frame_offset=-3, repeat_out=3, group_id=2,
                     frames=[key(9), key(7), vw.RepeatFrame(1, 0), key(9)])
    return vw.Project(width=W, height=H, info=[("FrameRate", "24.0")],
                      clips=[vw.Clip("Scene", layers=[ink, paint])])


def write_exposure_sheet(clip, folder):
    """Writes exposure.json and the PNG files it names into `folder`, each picture from
    read_frame at the first position that shows it; returns the parsed sheet. A file
    named again must get the same pixels."""
    sheet = json.loads(clip.exposure_sheet())
    (folder / "exposure.json").write_text(json.dumps(sheet), encoding="utf-8")
    for layer_sheet, layer in zip(sheet["layers"], clip.layers):
        for item in layer_sheet["runs"]:
            if item["entry"] is None:
                continue
            path = folder / layer_sheet["folder"] / item["file"]
            pixels = layer.read_frame(item["start"])
            if path.exists():
                assert np.array_equal(np.asarray(Image.open(path)), pixels), path
            else:
                path.parent.mkdir(parents=True, exist_ok=True)
                Image.fromarray(pixels, "RGBA").save(path)
    return sheet


def test_sheet_names_each_drawing_once_and_rebuilds_every_position(write, tmp_path):
    path = write(sheet_project())
    with VorlenFile(path, diagnostics="off") as f:
        clip = f[0]
        sheet = write_exposure_sheet(clip, tmp_path)
        jsonschema.validate(sheet, json.loads(SCHEMA_PATH.read_text()))
        assert sheet["project"] == {"width": W, "height": H, "frame_rate": 24}
        assert sheet["clip"]["name"] == "Scene" and sheet["clip"]["range"] == {"first": -3, "last": 47}
        ink, paint = sheet["layers"]
        assert {r["file"] for r in ink["runs"] if r["entry"] is not None} == {f"Ink_e000{k}.png" for k in range(4)}
        assert ink["runs"][0] == {"start": -3, "length": 3, "entry": None}  # Ink starts at 0
        assert sorted(p.name for p in (tmp_path / "Ink").iterdir()) == [f"Ink_e000{k}.png" for k in range(4)]
        assert ink["blend_mode"] == {"name": "Multiply", "code": 11}
        assert ink["opacity"] == {"percent": 50, "raw": 128}
        assert ink["flags"] == {"invisible": True, "lighttable": False, "stencil": True, "locked": False,
                                "position_locked": False, "preserve_trans": True}
        assert paint["name"] == 'Paint "q" \u00fc' and paint["group"] == 2 and paint["frame_offset"] == -3
        assert paint["repeat_out"] == {"name": "HOLD", "code": 3}
        # Entry 3 repeats entry 0's pixels: it shares its file.
        assert {(r["entry"], r["file"]) for r in paint["runs"]} == {(0, "Paint_e0000.png"), (1, "Paint_e0001.png"),
                                                                    (3, "Paint_e0000.png")}
        assert sorted(p.name for p in (tmp_path / "Paint").iterdir()) == ["Paint_e0000.png", "Paint_e0001.png"]

        # Every position rebuilt from the sheet and its pictures.
        for layer_sheet, layer in zip(sheet["layers"], clip.layers):
            covered = 0
            for item in layer_sheet["runs"]:
                for position in range(item["start"], item["start"] + item["length"]):
                    pixels = layer.read_frame(position)
                    if item["entry"] is None:
                        assert pixels is None or not pixels.any()
                    else:
                        picture = np.asarray(Image.open(tmp_path / layer_sheet["folder"] / item["file"]))
                        assert np.array_equal(picture, pixels), position
                covered += item["length"]
            assert covered == len(clip.frame_range)


def test_csv_agrees_with_json(write):
    path = write(sheet_project())
    with VorlenFile(path, diagnostics="off") as f:
        sheet = json.loads(f[0].exposure_sheet(-5, 10))
        rows = list(csv.reader(io.StringIO(f[0].exposure_sheet(-5, 10, format="csv"), newline="")))
        with pytest.raises(ValueError, match="format"):
            f[0].exposure_sheet(format="xml")
    assert rows[0] == ["position"] + [layer["name"] for layer in sheet["layers"]]
    assert [int(row[0]) for row in rows[1:]] == list(range(-5, 10))
    for column, layer in enumerate(sheet["layers"], start=1):
        cells = [row[column] for row in rows[1:]]
        from_runs = [r.get("file") or "" for r in layer["runs"] for _ in range(r["length"])]
        assert cells == from_runs


# Layer names, as the file holds them, that no file system or reader may choke on: dots,
# separators, escape sequences, names past 255 bytes (128 "é" are 256), bytes that are
# not UTF-8, spreadsheet formulas and one name in three cases.
HOSTILE_NAMES = ["..", "a/b", "\x1b[2J\x07", "a" * 300, "\u00e9" * 128, "\u00e9" * 128 + "2", b"bad \xff\xfe",
                 "=cmd|' /C calc'!A0", "+1", "-1", "@SUM(A1)", "\tTab", "Ink", "ink", "INK"]


def name_bytes(name):
    return name if isinstance(name, bytes) else name.encode("utf-8")


def hostile_project():
    """Clip "Hostile": a layer of each hostile name, each with two drawings of its own."""
    layers = [vw.Layer(name, frames=[key(k + 1), key(k + 101)]) for k, name in enumerate(HOSTILE_NAMES)]
    return vw.Project(width=W, height=H, info=[("FrameRate", "24.0")], clips=[vw.Clip("Hostile", layers=layers)])


def spreadsheet_text(name):
    """A name as a CSV cell shows it: text, and never a formula."""
    text = name_bytes(name).decode("utf-8", "replace")
    return "'" + text if text[:1] in ("=", "+", "-", "@", "\t", "\r") else text


def check_folder_names(names):
    """Names of one folder: each a single component a file system takes, distinct without case."""
    for name in names:
        assert name not in ("", ".", "..") and "/" not in name and len(name.encode("utf-8")) <= 255, name
        assert all(ord(c) >= 0x20 and c != "\x7f" for c in name), name
    assert len({name.casefold() for name in names}) == len(names), names


def test_hostile_names_give_sheets_that_every_reader_takes(write, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    with VorlenFile(write(hostile_project()), diagnostics="off") as f:
        clip = f[0]
        rows = list(csv.reader(io.StringIO(clip.exposure_sheet(format="csv"), newline="")))
        sheet = write_exposure_sheet(clip, out)
    jsonschema.validate(sheet, json.loads(SCHEMA_PATH.read_text()))
    layers = sheet["layers"]
    assert [bytes.fromhex(layer["name_bytes"]) for layer in layers] == [name_bytes(n) for n in HOSTILE_NAMES]
    assert [layer["name"] for layer in layers] == [name_bytes(n).decode("utf-8", "replace") for n in HOSTILE_NAMES]
    folders = [layer["folder"] for layer in layers]
    check_folder_names(folders + ["exposure.json"])
    assert folders[HOSTILE_NAMES.index("ink")] == "ink (2)" and folders[HOSTILE_NAMES.index("INK")] == "INK (3)"
    assert folders[HOSTILE_NAMES.index(b"bad \xff\xfe")] == "bad %FF%FE"
    # Everything stays inside the folder, and each name in the sheet is one on disk.
    assert sorted(p.name for p in out.iterdir()) == sorted(folders + ["exposure.json"])
    for layer in layers:
        files = sorted({run["file"] for run in layer["runs"] if run["entry"] is not None})
        assert len(files) == 2
        check_folder_names(files)
        assert sorted(p.name for p in (out / layer["folder"]).iterdir()) == files
    # The CSV: valid UTF-8 (the binding decoded it), each name and file as text.
    assert rows[0] == ["position"] + [spreadsheet_text(n) for n in HOSTILE_NAMES]
    for column, layer in enumerate(layers, start=1):
        from_runs = [spreadsheet_text(r["file"]) if r.get("file") else "" for r in layer["runs"]
                     for _ in range(r["length"])]
        assert [row[column] for row in rows[1:]] == from_runs

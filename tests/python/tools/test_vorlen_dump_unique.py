"""vorlen-dump --unique and --xsheet: each stored frame shown written once, the exposure
sheets beside them, alone or in batches (vorlen-dump's own and vorlen_batch's)."""

import csv
import io
import json
import os
import pathlib
import shutil
import subprocess
import sys

import jsonschema
import numpy as np
import pytest
from PIL import Image

import vorlen_writer as vw
from Vorlen import VorlenFile
from module.test_exposures import (HOSTILE_NAMES, SCHEMA_PATH, H, W, check_folder_names, hostile_project, key,
                                   run as repeats, spreadsheet_text)
from conftest import dump_tool
from tools import OWNER_FILES, entries
from tools.test_vorlen_dump import damaged_project, run

TOOLS = pathlib.Path(__file__).resolve().parents[3] / "src" / "tools"
if str(TOOLS) not in sys.path:
    sys.path.insert(0, str(TOOLS))

SCHEMA = json.loads(SCHEMA_PATH.read_text())


def loop_layer(name="Ink", offset=0):
    """4 drawings looped over 48 positions."""
    return vw.Layer(name, frame_offset=offset, frames=[key(k) for k in range(4)] + repeats(1, 4, 43))


def scene_project():
    """Clip "Scene": Ink loops 4 drawings over positions 0 to 47; Paint, from -3, stores two
    frames with identical pixels and one other, held after. Clip "Marked": marks 2 to 9."""
    paint = vw.Layer("Paint", frame_offset=-3, repeat_out=3, frames=[key(9), key(7), vw.RepeatFrame(1, 0), key(9)])
    marked = vw.Clip("Marked", fields=[("MarkInPosition", "2"), ("MarkOutPosition", "9")],
                     layers=[loop_layer(offset=-1)])
    return vw.Project(width=W, height=H, info=[("FrameRate", "24.0")],
                      clips=[vw.Clip("Scene", layers=[loop_layer(), paint]), marked])


@pytest.fixture
def scene(tmp_path):
    path = tmp_path / "projects" / "scene.vorlen"
    path.parent.mkdir()
    scene_project().write(path)
    return path


def check_clip(folder, clip, positions, layer_names, pictures):
    """The clip folder holds exposure.json valid by the schema over `positions` with these
    layers, an exposure.csv that agrees with it, and (with `pictures`) exactly the PNG files
    the runs name, which rebuild every position as read_frame gives it; else no PNG file."""
    sheet = json.loads((folder / "exposure.json").read_text(encoding="utf-8"))
    jsonschema.validate(sheet, SCHEMA)
    assert sheet["clip"]["name"] == clip.name
    assert [layer["name"] for layer in sheet["layers"]] == layer_names
    covered = sheet["clip"]["positions"]
    assert (covered["first"], covered["last"], covered["count"]) == (positions[0], positions[-1], len(positions))

    rows = list(csv.reader(io.StringIO((folder / "exposure.csv").read_text(encoding="utf-8"), newline="")))
    assert rows[0] == ["position", *map(spreadsheet_text, layer_names)]
    assert [int(row[0]) for row in rows[1:]] == list(positions)

    for column, layer_sheet in enumerate(sheet["layers"], start=1):
        layer = clip.layers[layer_sheet["index"]]
        from_runs = [spreadsheet_text(r["file"]) if r.get("file") else "" for r in layer_sheet["runs"]
                     for _ in range(r["length"])]
        assert [row[column] for row in rows[1:]] == from_runs
        named = {r["file"] for r in layer_sheet["runs"] if r.get("file")}
        layer_dir = folder / layer_sheet["folder"]
        if not pictures:
            assert not layer_dir.exists()
            continue
        assert set(entries(layer_dir)) == named
        shown = {}
        for r in layer_sheet["runs"]:
            for position in range(r["start"], r["start"] + r["length"]):
                pixels = layer.read_frame(position)
                if r["entry"] is None:
                    assert pixels is None or not pixels.any()
                    continue
                if r["file"] not in shown:
                    shown[r["file"]] = np.asarray(Image.open(layer_dir / r["file"]))
                assert np.array_equal(shown[r["file"]], pixels), (layer.name, position)
    return sheet


SCENE_ALL = range(-3, 48)
# name: (options, {clip folder: (clip index, positions, layer names)})
CASES = {
    "unique": (["--unique"], {"dump_Scene": (0, SCENE_ALL, ["Ink", "Paint"]),
                              "dump_Marked": (1, range(-1, 47), ["Ink"])}),
    "xsheet": (["--xsheet"], {"dump_Scene": (0, SCENE_ALL, ["Ink", "Paint"]),
                              "dump_Marked": (1, range(-1, 47), ["Ink"])}),
    "clip": (["--unique", "--clip", "Scene"], {"dump_Scene": (0, SCENE_ALL, ["Ink", "Paint"])}),
    "layer": (["--unique", "--layer", "Paint"], {"dump_Scene": (0, SCENE_ALL, ["Paint"])}),
    # Paint shows only its entry 3 there: it gets its own file, entry 0 being unshown.
    "frames": (["--unique", "--frames", "0:1"], {"dump_Scene": (0, range(0, 2), ["Ink", "Paint"]),
                                                 "dump_Marked": (1, range(0, 2), ["Ink"])}),
    "mark": (["--xsheet", "--mark", "--clip", "Marked"], {"markin_markout_Marked": (1, range(2, 10), ["Ink"])}),
}


def dump_with_tool(options, project, out):
    result = run(*options, "-o", out, project)
    assert result.returncode == 0, result.stderr
    return out


def dump_batch_with_tool(options, project, out):
    """vorlen-dump given the projects' folder, with a second project beside the first."""
    shutil.copy(project, project.with_name("again.vorlen"))
    result = run(*options, "--jobs", "2", "-o", out, project.parent)
    assert result.returncode == 0, result.stderr
    assert "2 of 2 projects done" in result.stderr
    return out / "scene"


def dump_with_vorlen_batch(options, project, out):
    import vorlen_batch
    from vorlen_batch.__main__ import main

    if "--xsheet" in options:  # the command line, passing the options on
        assert main(["--workers", "1", *options, "-o", str(out), str(project)]) == 0
    else:
        summary = vorlen_batch.export([project], out, workers=1, unique=True)
        assert summary.exit_status == 0 and summary.frames == 4 + 2 + 4, summary
    return out / "scene"


RUNNERS = {"tool": dump_with_tool, "batch": dump_batch_with_tool, "vorlen_batch": dump_with_vorlen_batch}


@pytest.mark.parametrize("case, runner", [(case, "tool") for case in CASES] +
                         [("unique", "batch"), ("frames", "batch"), ("unique", "vorlen_batch"),
                          ("xsheet", "vorlen_batch")])
def test_each_drawing_once_with_its_sheets(scene, tmp_path, case, runner):
    options, expected = CASES[case]
    out = RUNNERS[runner](options, scene, tmp_path / "out")
    assert entries(out) == sorted(expected)
    with VorlenFile(scene, diagnostics="off") as f:
        for folder, (index, positions, layers) in expected.items():
            check_clip(out / folder, f[index], positions, layers, pictures="--unique" in options)


def test_a_loop_of_four_drawings_writes_four_files_and_names_shared_pixels_once(scene, tmp_path):
    result = run("--unique", "--clip", "Scene", "-o", tmp_path, scene)
    assert result.returncode == 0, result.stderr
    clip_dir = tmp_path / "dump_Scene"
    assert entries(clip_dir / "Ink") == [f"Ink_e000{k}.png" for k in range(4)]
    # Paint's entry 3 has entry 0's pixels: one file for both.
    assert entries(clip_dir / "Paint") == ["Paint_e0000.png", "Paint_e0001.png"]
    paint = json.loads((clip_dir / "exposure.json").read_text())["layers"][1]
    assert {(r["entry"], r.get("file")) for r in paint["runs"]} == {
        (0, "Paint_e0000.png"), (1, "Paint_e0001.png"), (3, "Paint_e0000.png")}
    written = [line.removeprefix("Writing out ") for line in result.stdout.splitlines()
               if line.startswith("Writing out ")]
    assert sorted(written) == sorted(str(p) for p in clip_dir.rglob("*") if p.is_file() and p.name not in OWNER_FILES)
    assert {p.name for p in clip_dir.rglob(".*")} <= OWNER_FILES  # no temporary left


@pytest.mark.parametrize("strict", [False, True])
def test_damaged_stored_frame_is_reported_once(tmp_path, strict):
    path = damaged_project(tmp_path / "damaged.vorlen")
    result = run("--unique", *(["--strict"] if strict else []), "-o", tmp_path / "out", path)
    where = f'vorlen-dump: {path}: clip "Intro", layer "Ink"'
    # Entry 1 is read once at its own position, though position 3 shows it again.
    assert [line for line in result.stderr.splitlines() if line.startswith(where)] == [
        f"{where}, position 1: damaged frame (Decompression error: -3)"]
    assert result.returncode == (1 if strict else 0)
    jsonschema.validate(json.loads((tmp_path / "out" / "dump_Intro" / "exposure.json").read_text()), SCHEMA)


def test_unique_and_xsheet_exclude_each_other(scene, tmp_path):
    import vorlen_batch

    result = run("--unique", "--xsheet", "-o", tmp_path, scene)
    assert result.returncode == 2 and "--unique and --xsheet exclude each other" in result.stderr
    with pytest.raises(ValueError, match="exclude each other"):
        vorlen_batch.export([scene], tmp_path, unique=True, xsheet=True)
    assert not list(tmp_path.glob("dump_*"))


def test_a_clip_of_too_many_positions_is_refused_before_anything_is_written(tmp_path):
    # A mark range a file may claim: a sheet of 2**31 rows would not fit in memory.
    clip = vw.Clip("Endless", fields=[("MarkInPosition", "0"), ("MarkOutPosition", str(2**31 - 1))],
                   layers=[loop_layer()])
    path = tmp_path / "endless.vorlen"
    vw.Project(width=W, height=H, clips=[clip]).write(path)
    result = run("--xsheet", "--mark", "-o", tmp_path / "out", path)
    assert result.returncode == 1
    assert f'clip "Endless": {2**31} positions selected, more than the 1048576 one export covers' \
        in result.stderr
    assert not (tmp_path / "out").exists()  # the folder it made goes with the failure
    result = run("--xsheet", "--mark", "--frames", "0:99", "-o", tmp_path / "out", path)
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("runner", ["tool", "vorlen_batch"])
def test_hostile_names_stay_inside_out_and_the_sheet_finds_every_file(tmp_path, runner):
    project = tmp_path / "projects" / "hostile.vorlen"
    project.parent.mkdir()
    hostile_project().write(project)
    out = tmp_path / "out"
    if runner == "tool":
        # Bytes out: the listing prints names as the file holds them.
        result = subprocess.run([dump_tool(), "--unique", "-o", str(out), str(project)], capture_output=True)
        assert result.returncode == 0, result.stderr
        folder = out / "dump_Hostile"
    else:
        import vorlen_batch

        summary = vorlen_batch.export([project], out, workers=1, unique=True)
        assert summary.exit_status == 0, summary
        folder = out / "hostile" / "dump_Hostile"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out", "projects"]
    assert sorted(p.name for p in project.parent.iterdir()) == ["hostile.vorlen"]
    for path in out.rglob("*"):
        assert not path.is_symlink() and path.resolve().is_relative_to(out.resolve()), path
    texts = [n if isinstance(n, str) else n.decode("utf-8", "replace") for n in HOSTILE_NAMES]
    with VorlenFile(project, diagnostics="off") as f:
        sheet = check_clip(folder, f[0], range(0, 2), texts, pictures=True)
    folders = [layer["folder"] for layer in sheet["layers"]]
    assert sorted(os.listdir(folder)) == sorted(folders + ["exposure.csv", "exposure.json"])
    check_folder_names(os.listdir(folder))
    for layer in sheet["layers"]:
        check_folder_names(os.listdir(folder / layer["folder"]))


@pytest.mark.parametrize("options", [["--unique", "--sheet"], ["--sheet"]])
def test_names_apart_in_case_only_get_files_of_their_own(tmp_path, options):
    # Where case is ignored (laptops, network shares) Shot and shot, Ink, ink and INK would
    # share one folder: each gets its own on any file system, and each picture its pixels.
    def layers():
        return [vw.Layer(name, frames=[key(k + 1), key(k + 11)]) for k, name in enumerate(["Ink", "ink", "INK"])]

    project = tmp_path / "cases.vorlen"
    vw.Project(width=W, height=H, clips=[vw.Clip("Shot", layers=layers()), vw.Clip("shot", layers=layers())]
               ).write(project)
    out = tmp_path / "out"
    result = run(*options, "-o", out, project)
    assert result.returncode == 0, result.stderr
    assert entries(out) == ["dump_Shot", "dump_shot (2)", "sheet_Shot.png", "sheet_shot (2).png"]
    check_folder_names(entries(out))
    with VorlenFile(project, diagnostics="off") as f:
        for folder, clip in zip(["dump_Shot", "dump_shot (2)"], f):
            if "--unique" in options:
                sheet = check_clip(out / folder, clip, range(0, 2), ["Ink", "ink", "INK"], pictures=True)
                assert [layer["folder"] for layer in sheet["layers"]] == ["Ink", "ink (2)", "INK (3)"]
                continue
            assert sorted(os.listdir(out / folder)) == ["INK (3)", "Ink", "ink (2)"]
            for name, layer in zip(["Ink", "ink (2)", "INK (3)"], clip.layers):
                for position in range(2):
                    picture = out / folder / name / f"{layer.name_ascii}_filedump_{position:04}.png"
                    assert np.array_equal(np.asarray(Image.open(picture)), layer.read_frame(position)), picture

"""The vorlen-dump command-line tool: listing, PNG dumps, errors and exit codes."""

import os
import pathlib
import shutil
import subprocess
import sysconfig

import numpy as np
import pytest
from PIL import Image

import vorlen_writer as vw


def _tool():
    candidates = [os.environ.get("VORLEN_DUMP"), shutil.which("vorlen-dump"),
                  str(pathlib.Path(sysconfig.get_path("scripts")) / "vorlen-dump")]
    for candidate in candidates:
        if candidate and pathlib.Path(candidate).is_file():
            return str(pathlib.Path(candidate).resolve())
    pytest.skip("vorlen-dump is not built")


def run(*args, cwd=None):
    return subprocess.run([_tool(), *map(str, args)], capture_output=True, text=True, cwd=cwd)


W, H = 12, 8
FRAMES = [vw.gradient(H, W, seed) for seed in range(3)]


@pytest.fixture
def project(tmp_path):
    ink = vw.Layer(name="Ink", frame_offset=2, repeat_out=3,
                   frames=[vw.DbodFrame(FRAMES[0]), vw.SrawFrame(FRAMES[1], block_size=4),
                           vw.RepeatFrame(mode=0, count=0)])
    clip = vw.Clip(name="Intro", fields=[("MarkInPosition", "1"), ("MarkOutPosition", "6")], layers=[ink])
    path = tmp_path / "scene.vorlen"
    vw.Project(width=W, height=H, clips=[clip]).write(path)
    return path


def png(path):
    return np.asarray(Image.open(path).convert("RGBA"))


def test_dumps_every_frame_as_png(project, tmp_path):
    out = tmp_path / "pictures"
    result = run("--output", out, project)
    assert result.returncode == 0, result.stderr
    layer_dir = out / "dump_Intro" / "Ink"
    assert sorted(p.name for p in layer_dir.iterdir()) == [
        "Ink_filedump_0002.png", "Ink_filedump_0003.png", "Ink_filedump_0004.png"]
    np.testing.assert_array_equal(png(layer_dir / "Ink_filedump_0002.png"), FRAMES[0])
    np.testing.assert_array_equal(png(layer_dir / "Ink_filedump_0003.png"), FRAMES[1])
    np.testing.assert_array_equal(png(layer_dir / "Ink_filedump_0004.png"), FRAMES[1])
    assert result.stdout.startswith("Clip:\nName: Intro\n")
    assert f"Writing out {layer_dir / 'Ink_filedump_0004.png'}\n" in result.stdout


def test_mark_range_and_default_folder(project, tmp_path):
    result = run("--mark", project, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    layer_dir = tmp_path / "markin_markout_Intro" / "Ink"
    names = sorted(p.name for p in layer_dir.iterdir())
    assert names == [f"Ink_filedump_{n:04}.png" for n in range(1, 7)]
    np.testing.assert_array_equal(png(layer_dir / "Ink_filedump_0001.png"), np.zeros((H, W, 4), np.uint8))
    np.testing.assert_array_equal(png(layer_dir / "Ink_filedump_0006.png"), FRAMES[1])  # held


def test_list_prints_records_and_writes_nothing(project, tmp_path):
    result = run("--list", project, cwd=tmp_path)
    assert result.returncode == 0
    assert result.stdout.startswith("File:\nWxH: 12 x 8\n")
    assert "\nInk\nLayer:\nName: Ink\n" in result.stdout
    assert list(tmp_path.iterdir()) == [project]


@pytest.mark.parametrize("args, code, message", [
    ((), 2, "no project file given"),
    (("--bogus", "x.vorlen"), 2, "unknown option --bogus"),
    (("-o",), 2, "-o needs a folder"),
    (("a.vorlen", "b.vorlen"), 2, "too many arguments"),
    (("missing.vorlen",), 1, "Given path does not exist."),
    ((".",), 1, "Given path is not a file."),
])
def test_usage_and_path_errors(tmp_path, args, code, message):
    result = run(*args, cwd=tmp_path)
    assert result.returncode == code
    assert message in result.stderr


def test_help():
    result = run("--help")
    assert result.returncode == 0
    assert result.stdout.startswith("usage: vorlen-dump")


def test_wrong_extension_and_damaged_file(project, tmp_path):
    other = tmp_path / "scene.VORLEN"
    other.write_bytes(project.read_bytes())
    result = run(other)
    assert result.returncode == 1
    assert "Given path needs to point to a '*.vorlen' file." in result.stderr

    cut = tmp_path / "cut.vorlen"
    cut.write_bytes(project.read_bytes()[:-30])
    result = run("--output", tmp_path / "out", cut)
    assert result.returncode == 1
    assert "runs to the end of the file" in result.stderr or "without its LEXT" in result.stderr

    empty = tmp_path / "empty.vorlen"
    empty.write_bytes(b"")
    result = run(empty)
    assert result.returncode == 1
    assert "Invalid argument" in result.stderr

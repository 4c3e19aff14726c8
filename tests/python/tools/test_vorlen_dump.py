"""The vorlen-dump command-line tool: listing, PNG dumps, errors and exit codes."""

import pathlib
import re
import subprocess

import numpy as np
import pytest
from PIL import Image

import vorlen_writer as vw
from tools import entries
from conftest import dump_tool


def run(*args, cwd=None):
    return subprocess.run([dump_tool(), *map(str, args)], capture_output=True, text=True, cwd=cwd)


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
    assert entries(layer_dir) == [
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
    names = entries(layer_dir)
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
    (("-o",), 2, "-o needs a value: -o DIR"),
    (("--frames", "7:3", "x.vorlen"), 2, "--frames needs FIRST:LAST"),
    (("--jobs", "0", "x.vorlen"), 2, "--jobs needs a number"),
    (("--compression", "tiny", "x.vorlen"), 2, "--compression needs fast, default or small, not tiny"),
    (("--compression",), 2, "--compression needs a value: --compression LEVEL"),
    (("missing.vorlen",), 1, "Given path does not exist."),
    (("/dev/null",), 1, "Given path is not a file."),
    ((".",), 1, "no '*.vorlen' files in this folder"),
])
def test_usage_and_path_errors(tmp_path, args, code, message):
    result = run(*args, cwd=tmp_path)
    assert result.returncode == code
    assert message in result.stderr


def test_help_and_version():
    result = run("--help")
    assert result.returncode == 0
    assert result.stdout.startswith("usage: vorlen-dump")
    pyproject = (pathlib.Path(__file__).parents[3] / "pyproject.toml").read_text()
    version = next(line.split('"')[1] for line in pyproject.splitlines() if line.startswith("version"))
    assert run("--version").stdout == f"vorlen-dump {version}\n"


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
    assert result.stderr.endswith(": empty file\n")


PROGRESS_LINE = re.compile(r"\[layer \d+/\d+\] .*: \d+/\d+ frames")


def test_quiet_selection_writes_only_the_chosen_frames(tmp_path):
    frames = [vw.gradient(H, W, seed) for seed in range(10)]
    wanted = vw.Layer(name="Line", name_ascii="Line", frame_offset=1, frames=[vw.DbodFrame(f) for f in frames])
    other = vw.Layer(name="Colour", frames=[vw.DbodFrame(frames[0])])
    clips = [vw.Clip(name="A", layers=[wanted, other]), vw.Clip(name="B", layers=[wanted])]
    path = tmp_path / "p.vorlen"
    vw.Project(width=W, height=H, clips=clips).write(path)
    out = tmp_path / "out"
    result = run("--quiet", "--clip", "A", "--layer", "Line", "--frames", "3:7", "-o", out, path)
    assert result.returncode == 0, result.stderr
    assert result.stdout == ""
    assert result.stderr == ""
    written = sorted(p.relative_to(out).as_posix() for p in out.rglob("*.png"))
    assert written == [f"dump_A/Line/Line_filedump_{n:04}.png" for n in range(3, 8)]
    for n in range(3, 8):
        np.testing.assert_array_equal(png(out / "dump_A" / "Line" / f"Line_filedump_{n:04}.png"), frames[n - 1])

    # A name that matches nothing fails the project before anything is written.
    result = run("--quiet", "--clip", "B", "--clip", "Z", "--layer", "Line", "--layer", "Nope", "-o",
                 tmp_path / "out2", path)
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == f'vorlen-dump: {path}: clip "Z" is not in the project; it has "A", "B"\n'
    assert not (tmp_path / "out2").exists()


def test_colliding_names_get_their_own_folders(tmp_path):
    pictures = [vw.gradient(H, W, seed) for seed in range(8)]
    def layers(first):
        return [vw.Layer(name="Ink", frames=[vw.DbodFrame(pictures[first]), vw.DbodFrame(pictures[first + 1])]),
                vw.Layer(name="Ink", frames=[vw.DbodFrame(pictures[first + 2]), vw.DbodFrame(pictures[first + 3])])]
    clips = [vw.Clip(name="Intro", layers=layers(0)), vw.Clip(name="Intro", layers=layers(4))]
    path = tmp_path / "twins.vorlen"
    vw.Project(width=W, height=H, clips=clips).write(path)
    out = tmp_path / "out"
    result = run("-o", out, path)
    assert result.returncode == 0, result.stderr
    folders = [out / "dump_Intro" / "Ink", out / "dump_Intro" / "Ink (2)",
               out / "dump_Intro (2)" / "Ink", out / "dump_Intro (2)" / "Ink (2)"]
    for k, folder in enumerate(folders):
        for i in range(2):
            np.testing.assert_array_equal(png(folder / f"Ink_filedump_{i:04}.png"), pictures[2 * k + i])
    assert len(list(out.rglob("*.png"))) == 8
    assert f'Layer "Ink" goes to {folders[1]}\n' in result.stdout
    assert f'Clip "Intro" goes to {out / "dump_Intro (2)"}\n' in result.stdout
    # The same names without collisions print no such lines.
    single = tmp_path / "single.vorlen"
    vw.Project(width=W, height=H, clips=[vw.Clip(name="Intro", layers=layers(0)[:1])]).write(single)
    assert "goes to" not in run("-o", tmp_path / "out2", single).stdout


def test_unwritable_output_folder_is_named_before_anything_is_printed(project, tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("not a folder")
    result = run("-o", blocker / "pictures", project)
    assert result.returncode == 1
    assert result.stdout == ""
    assert result.stderr.startswith(f"vorlen-dump: {blocker / 'pictures'}: cannot create the output folder")
    assert str(project) not in result.stderr


@pytest.mark.parametrize("planted", ["clip folder", "picture to a file", "dangling picture"])
def test_links_below_the_output_folder_are_refused_by_name(project, tmp_path, planted):
    out, elsewhere = tmp_path / "out", tmp_path / "elsewhere"
    elsewhere.mkdir()
    (elsewhere / "keep.png").write_bytes(b"precious")
    layer_dir = out / "dump_Intro" / "Ink"
    if planted == "clip folder":
        out.mkdir()
        link = out / "dump_Intro"
        link.symlink_to(elsewhere, target_is_directory=True)
    else:
        layer_dir.mkdir(parents=True)
        link = layer_dir / "Ink_filedump_0003.png"
        link.symlink_to(elsewhere / ("keep.png" if planted == "picture to a file" else "new.png"))
    result = run("--quiet", "-o", out, project)
    assert result.returncode == 1
    assert f"{link}: a symbolic link is in the way" in result.stderr
    assert entries(elsewhere) == ["keep.png"]
    assert (elsewhere / "keep.png").read_bytes() == b"precious"
    assert link.is_symlink()
    if planted != "clip folder":  # the other pictures are written all the same
        assert entries(layer_dir) == [
            "Ink_filedump_0002.png", "Ink_filedump_0003.png", "Ink_filedump_0004.png"]


def damaged_project(path):
    """Layer "Ink": frame 1 of three has its compressed data corrupted, and a loop after the
    layer shows it again at position 3."""
    layer = vw.Layer("Ink", repeat_out=1, frames=[vw.DbodFrame(f) for f in FRAMES] + [vw.RepeatFrame(mode=1, count=2)])
    made = vw.Project(width=W, height=H, clips=[vw.Clip("Intro", layers=[layer])])
    data = bytearray(made.to_bytes())
    part = made.part("clip0.layer0.frame1.data")
    for i in range(part.offset + part.length // 2, part.offset + part.length // 2 + 4):
        data[i] ^= 0xFF
    path.write_bytes(data)
    return path


@pytest.mark.parametrize("strict", [False, True])
def test_damaged_frames_are_reported_with_where_they_are(tmp_path, strict):
    path = damaged_project(tmp_path / "damaged.vorlen")
    result = run(*(["--strict"] if strict else []), "-o", tmp_path / "out", path)
    where = f'vorlen-dump: {path}: clip "Intro", layer "Ink"'
    lines = result.stderr.splitlines()
    assert [line for line in lines if line.startswith(where)] == [
        f"{where}, position {n}: damaged frame (Decompression error: -3)" for n in (1, 3)]
    if strict:
        assert result.returncode == 1
        assert lines[-1] == (f'vorlen-dump: {path}: 2 damaged frames, the first: clip "Intro", layer "Ink", '
                             f'position 1: damaged frame (Decompression error: -3)')
    else:
        assert result.returncode == 0
        assert lines[-1] == f"vorlen-dump: {path}: 2 damaged frames"
    assert "Decompression error" not in result.stdout  # reported on stderr only


def test_quiet_prints_nothing_on_stdout_and_stdout_errors_fail(tmp_path):
    # A loop repeat makes the load trace its sampled frames.
    layer = vw.Layer("Ink", frames=[vw.DbodFrame(FRAMES[0]), vw.DbodFrame(FRAMES[1]), vw.RepeatFrame(mode=1, count=2)])
    path = tmp_path / "loop.vorlen"
    vw.Project(width=W, height=H, clips=[vw.Clip("Intro", layers=[layer])]).write(path)
    for args in (["--quiet", "-o", tmp_path / "out"], ["--quiet", "--list"]):
        result = run(*args, path)
        assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    # The load's trace only when asked for.
    for args in (["--verbose", "-o", tmp_path / "out"], ["--verbose", "--list"]):
        result = run(*args, path)
        assert result.returncode == 0, result.stderr
        assert "current idx: 2" in result.stderr

    for args in (["--list"], ["-o", tmp_path / "out"]):
        with open("/dev/full", "w") as full:
            result = subprocess.run([dump_tool(), *map(str, args), str(path)], stdout=full, stderr=subprocess.PIPE,
                                    text=True)
        assert result.returncode == 1
        assert "vorlen-dump: cannot write to standard output: No space left on device" in result.stderr

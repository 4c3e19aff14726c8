"""vorlen-dump on many projects at once: folders per project, parallel runs, damaged
projects and the closing summary."""

import filecmp
import os
import re

import numpy as np
import pytest

import vorlen_writer as vw
from tools import entries
from tools.test_vorlen_dump import H, W, damaged_project, png, run


def write_project(path, seed, frames=3):
    pictures = [vw.gradient(H, W, seed + i) for i in range(frames)]
    layer = vw.Layer(name="Ink", frames=[vw.DbodFrame(p) for p in pictures])
    path.parent.mkdir(parents=True, exist_ok=True)
    vw.Project(width=W, height=H, clips=[vw.Clip(name="Intro", layers=[layer])]).write(path)
    return pictures


@pytest.fixture
def projects(tmp_path):
    root = tmp_path / "projects"
    pictures = {
        "a": write_project(root / "a.vorlen", 0),
        "scene": write_project(root / "scene.vorlen", 10, frames=2),
        "scene (2)": write_project(root / "sub" / "scene.vorlen", 20, frames=4),
    }
    (root / "notes.txt").write_text("not a project")
    return root, pictures


def test_batch_dumps_each_project_to_its_own_folder(projects, tmp_path):
    root, pictures = projects
    out = tmp_path / "out"
    result = run("--jobs", 2, "-o", out, root)
    assert result.returncode == 0, result.stderr
    for stem, frames in pictures.items():
        for i, expected in enumerate(frames):
            np.testing.assert_array_equal(png(out / stem / "dump_Intro" / "Ink" / f"Ink_filedump_{i:04}.png"), expected)
    assert result.stderr.endswith("vorlen-dump: 3 of 3 projects done, 9 frames written, 0 failed\n")
    progress = [line for line in result.stderr.splitlines() if line.startswith("[batch]")]
    assert len(progress) == 3 and progress[-1] == "[batch] 3/3 projects, 9/9 frames"
    # The projects' lines come as they are written, each line whole.
    assert result.stdout.count("Clip:\nName: Intro\n") == 3
    written = [line for line in result.stdout.splitlines() if line.startswith("Writing out ")]
    assert len(written) == 9 and all(line.endswith(".png") for line in written)


def test_damaged_project_fails_alone(projects, tmp_path):
    root, _ = projects
    damaged = root / "b.vorlen"
    damaged.write_bytes((root / "a.vorlen").read_bytes()[:-30])
    out = tmp_path / "out"
    result = run("--quiet", "-o", out, root)
    assert result.returncode == 1
    assert result.stdout == ""
    # Quiet: the failure alone, as it happened.
    failure = rf"vorlen-dump: failed: {re.escape(str(damaged))}: .*runs to the end of the file.*"
    assert re.fullmatch(failure, result.stderr.rstrip("\n"))
    result = run("-o", tmp_path / "again", root)
    lines = result.stderr.splitlines()
    assert lines[-2] == "vorlen-dump: 3 of 4 projects done, 9 frames written, 1 failed"
    assert re.fullmatch(failure, lines[-1])
    assert not (out / "b").exists()  # a project that could not be read leaves no folder
    assert len(list((out / "sub").glob("*"))) == 0  # folders follow stems, not the tree
    assert len(list(out.rglob("*.png"))) == 9


@pytest.mark.parametrize("strict", [False, True])
def test_damaged_frames_are_counted_in_the_summary(projects, tmp_path, strict):
    root, _ = projects
    damaged = damaged_project(root / "damaged.vorlen")
    result = run(*(["--strict"] if strict else []), "-o", tmp_path / "out", root)
    assert result.returncode == (1 if strict else 0)
    assert f'vorlen-dump: {damaged}: clip "Intro", layer "Ink", position 3: damaged frame' in result.stderr
    done, failed = (3, 1) if strict else (4, 0)
    summary = f"vorlen-dump: {done} of 4 projects done, 13 frames written, 2 damaged frames, {failed} failed"
    assert summary in result.stderr.splitlines()
    if strict:
        assert result.stderr.splitlines()[-1].startswith(f"vorlen-dump: failed: {damaged}: 2 damaged frames, the first")
        # Told as it happened too, before the summary.
        assert result.stderr.count(f"vorlen-dump: failed: {damaged}: 2 damaged frames, the first") == 2


def test_jobs_do_not_change_the_files(projects, tmp_path):
    root, _ = projects
    one, two = tmp_path / "one", tmp_path / "two"
    assert run("--quiet", "--jobs", 1, "-o", one, root).returncode == 0
    assert run("--quiet", "--jobs", 2, "-o", two, root).returncode == 0
    names = sorted(p.relative_to(one) for p in one.rglob("*.png"))
    assert names == sorted(p.relative_to(two) for p in two.rglob("*.png"))
    assert len(names) == 9
    match, mismatch, errors = filecmp.cmpfiles(one, two, [str(n) for n in names], shallow=False)
    assert (mismatch, errors) == ([], [])


def test_many_project_paths_and_list(projects, tmp_path):
    root, _ = projects
    result = run("--list", root / "a.vorlen", root / "missing.vorlen", cwd=tmp_path)
    assert result.returncode == 1
    assert result.stdout.count("File:\nWxH: 12 x 8\n") == 1
    assert result.stderr.splitlines()[-1] == \
        f"vorlen-dump: failed: {root / 'missing.vorlen'}: Given path does not exist."
    assert list(tmp_path.iterdir()) == [root]


# How a batch of projects is planned, for vorlen-dump here and for vorlen_batch (which asks
# vorlen-dump for its plan) in test_batch.py: (files to make, "link->target" for a symbolic
# link; the paths given; each project as found with its folder below OUT, in order).
PLAN_CASES = [
    pytest.param(["x/a.vorlen", "y/a.vorlen", "z/a.vorlen", "w/a (2).vorlen"],
                 ["x/a.vorlen", "y/a.vorlen", "z/a.vorlen", "w/a (2).vorlen"],
                 [("x/a.vorlen", "a"), ("y/a.vorlen", "a (3)"), ("z/a.vorlen", "a (4)"), ("w/a (2).vorlen", "a (2)")],
                 id="collisions-keep-a-real-name"),
    pytest.param(["x/a.vorlen", "y/b.vorlen", "y/c.vorlen->../x/a.vorlen"],
                 ["x/a.vorlen", "y", "x/a.vorlen", "x/../x/a.vorlen"],
                 [("x/a.vorlen", "a"), ("y/b.vorlen", "b")],
                 id="given-or-found-twice"),
    pytest.param(["x/a.vorlen", "x/sub/a.vorlen", "x/notes.txt"], ["x", "x/sub/a.vorlen"],
                 [("x/a.vorlen", "a"), ("x/sub/a.vorlen", "a (2)")],
                 id="folder-and-a-file-in-it"),
    pytest.param(["s/...vorlen", "s/..vorlen", "s/__.vorlen", "s/a\x01b.vorlen", "s/c\nd.vorlen"], ["s"],
                 [("s/...vorlen", "__"), ("s/..vorlen", "_"), ("s/__.vorlen", "__ (2)"), ("s/a\x01b.vorlen", "a_b"),
                  ("s/c\nd.vorlen", "c_d")],
                 id="unsafe-stems"),
    # One folder on a file system that ignores case, as on laptops and network shares.
    pytest.param(["c/Take.vorlen", "c/take.vorlen", "c/TAKE (2).vorlen", "d/take.vorlen"], ["c", "d"],
                 [("c/TAKE (2).vorlen", "TAKE (2)"), ("c/Take.vorlen", "Take"), ("c/take.vorlen", "take (3)"),
                  ("d/take.vorlen", "take (4)")],
                 id="names-apart-in-any-case"),
    # Stems that are not UTF-8 are escaped reversibly: each odd byte as %XX, and a "%" that
    # would read as such an escape as %25.
    pytest.param(["p/Shot%201.vorlen", "p/b\udcff.vorlen", "p/b%FF.vorlen"], ["p"],
                 [("p/Shot%201.vorlen", "Shot%25201"), ("p/b%FF.vorlen", "b%25FF"), ("p/b\udcff.vorlen", "b%FF")],
                 id="escaped-stems"),
]


def make_plan_files(root, files):
    """Writes the case's projects, each with one clip named after it (p0, p1, ...), and links;
    {path: clip name} of every project path."""
    clips = {}
    for i, entry in enumerate(files):
        name, _, target = entry.partition("->")
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        if target:
            path.symlink_to(target)
            clips[name] = clips[os.path.normpath(os.path.join(os.path.dirname(name), target))]
        elif name.endswith(".vorlen"):
            layer = vw.Layer(name="Ink", frames=[vw.DbodFrame(vw.gradient(H, W, i))])
            vw.Project(width=W, height=H, clips=[vw.Clip(name=f"p{i}", layers=[layer])]).write(path)
            clips[name] = f"p{i}"
        else:
            path.write_text("not a project")
    return clips


@pytest.mark.parametrize("files, given, planned", PLAN_CASES)
def test_batch_folders_follow_the_plan(tmp_path, files, given, planned):
    clips = make_plan_files(tmp_path, files)
    result = run("--quiet", "-o", "out", *given, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    out = tmp_path / "out"
    assert entries(out) == sorted(folder for _, folder in planned)
    for path, folder in planned:
        assert entries(out / folder) == [f"dump_{clips[path]}"], path

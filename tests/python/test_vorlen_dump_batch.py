"""vorlen-dump on many projects at once: folders per project, parallel runs, damaged
projects and the closing summary."""

import filecmp
import re

import numpy as np
import pytest

import vorlen_writer as vw
from test_vorlen_dump import H, W, png, run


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
    # Each project's stdout comes whole: its listing, then all of its file lines.
    blocks = result.stdout.split("Clip:\nName: Intro\n")[1:]
    assert len(blocks) == 3
    assert all(block.count("Writing out ") == block.count(".png\n") for block in blocks)


def test_damaged_project_fails_alone(projects, tmp_path):
    root, _ = projects
    damaged = root / "b.vorlen"
    damaged.write_bytes((root / "a.vorlen").read_bytes()[:-30])
    out = tmp_path / "out"
    result = run("--quiet", "-o", out, root)
    assert result.returncode == 1
    assert result.stdout == ""
    lines = result.stderr.splitlines()
    assert lines[-2] == "vorlen-dump: 3 of 4 projects done, 9 frames written, 1 failed"
    assert re.fullmatch(rf"vorlen-dump: failed: {re.escape(str(damaged))}: .*runs to the end of the file.*", lines[-1])
    assert len(list((out / "sub").glob("*"))) == 0  # folders follow stems, not the tree
    assert len(list(out.rglob("*.png"))) == 9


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

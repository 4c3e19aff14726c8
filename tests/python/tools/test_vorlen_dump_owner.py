"""Outputs with an owner: the lock on the output folder, the record of what wrote a
project's folder, --force, --skip-unchanged, and a batch killed at any moment and run
again ending as one uninterrupted run."""

import fcntl
import json
import random
import re
import subprocess
import time

import pytest

import vorlen_writer as vw
from conftest import dump_tool
from tools import OWNER_FILES
from tools.test_vorlen_dump import H, W, run
from tools.test_vorlen_dump_batch import write_project
from tools.test_vorlen_dump_signals import dump_processes, wait_for


def tree(folder):
    """Every file below `folder` by its relative path, with its bytes."""
    return {p.relative_to(folder).as_posix(): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}


def record(folder):
    """The record, read by a JSON reader."""
    return json.loads((folder / ".vorlen-dump.json").read_text())


def pictures(folder):
    return sorted(name for name in tree(folder) if name.endswith(".png"))


def test_the_record_names_the_project_and_every_file(tmp_path):
    project = tmp_path / "p.vorlen"
    write_project(project, 0, frames=3)
    out = tmp_path / "out"
    assert run("--quiet", "-o", out, project).returncode == 0
    written = record(out)
    assert written["tool"] == "vorlen-dump" and written["project"]["path"] == str(project.resolve())
    assert written["project"]["size"] == project.stat().st_size
    assert written["project"]["mtime_ns"] == project.stat().st_mtime_ns
    assert written["files"] == pictures(out)
    assert {p.name for p in out.iterdir()} - {"dump_Intro"} == OWNER_FILES


def test_the_same_project_again_replaces_its_files_and_removes_the_stale(tmp_path):
    project = tmp_path / "p.vorlen"
    write_project(project, 0, frames=5)
    out = tmp_path / "out"
    assert run("--quiet", "-o", out, project).returncode == 0
    (out / "mine.txt").write_text("a file of the user's")
    write_project(project, 10, frames=2)  # shorter now
    result = run("--quiet", "-o", out, project)
    assert result.returncode == 0, result.stderr
    assert pictures(out) == ["dump_Intro/Ink/Ink_filedump_0000.png", "dump_Intro/Ink/Ink_filedump_0001.png"]
    assert record(out)["files"] == pictures(out)
    assert (out / "mine.txt").read_text() == "a file of the user's"  # not ours: kept


def test_another_project_into_the_folder_needs_force(tmp_path):
    first, second = tmp_path / "a.vorlen", tmp_path / "b.vorlen"
    write_project(first, 0, frames=4)
    write_project(second, 5, frames=1)
    out = tmp_path / "out"
    assert run("--quiet", "-o", out, first).returncode == 0
    before = tree(out)
    result = run("--quiet", "-o", out, second)
    assert result.returncode == 1
    assert result.stderr == (f"vorlen-dump: {second}: {out} holds the dump of {first.resolve()}; "
                             "use --force to write another project into it\n")
    assert tree(out) == before
    result = run("--quiet", "--force", "-o", out, second)
    assert result.returncode == 0, result.stderr
    assert pictures(out) == ["dump_Intro/Ink/Ink_filedump_0000.png"]
    assert record(out)["project"]["path"] == str(second.resolve())


def test_a_locked_folder_fails_at_once_or_is_waited_for(tmp_path):
    project = tmp_path / "p.vorlen"
    write_project(project, 0)
    out = tmp_path / "out"
    out.mkdir()
    with open(out / ".vorlen-dump.lock", "w") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        result = run("--quiet", "-o", out, project)
        assert result.returncode == 1
        assert result.stderr == (f"vorlen-dump: {project}: {out}: another vorlen-dump is writing into this folder "
                                 "(use --wait to wait for it)\n")
        assert pictures(out) == []
        waiting = subprocess.Popen([dump_tool(), "--quiet", "--wait", "-o", str(out), str(project)],
                                   stderr=subprocess.PIPE, text=True)
        assert wait_for(lambda: dump_processes(str(out)) != [])
        assert waiting.poll() is None
    _, err = waiting.communicate(timeout=60)
    assert waiting.returncode == 0, err
    assert len(pictures(out)) == 3


@pytest.mark.parametrize("change", ["none", "options", "project", "a file removed"])
def test_skip_unchanged_skips_only_a_matching_record(tmp_path, change):
    project = tmp_path / "p.vorlen"
    write_project(project, 0)
    out = tmp_path / "out"
    assert run("--quiet", "-o", out, project).returncode == 0
    options = []
    if change == "options":
        options = ["--frames", "0:1"]
    elif change == "project":
        write_project(project, 7)
    elif change == "a file removed":
        (out / "dump_Intro" / "Ink" / "Ink_filedump_0001.png").unlink()
    stamp = (out / ".vorlen-dump.json").stat().st_mtime_ns
    result = run("--skip-unchanged", *options, "-o", out, project)
    assert result.returncode == 0, result.stderr
    skipped = change == "none"
    assert (result.stdout == "") == skipped
    assert ((out / ".vorlen-dump.json").stat().st_mtime_ns == stamp) == skipped
    assert record(out)["files"] == pictures(out)


def batch(out, root, *options):
    return [dump_tool(), "--jobs", "2", "--skip-unchanged", "--wait", *options, "-o", str(out), str(root)]


def test_a_killed_batch_run_again_ends_as_one_uninterrupted_run(tmp_path):
    root = tmp_path / "projects"
    for i in range(40):
        layers = [vw.Layer(name=name, frames=[vw.DbodFrame(vw.gradient(96, 128, 3 * i + k)) for k in range(8)])
                  for name in ("Ink", "Paint")]
        clip = vw.Clip(name="Shot", layers=layers)
        root.mkdir(exist_ok=True)
        vw.Project(width=128, height=96, clips=[clip]).write(root / f"p{i:02}.vorlen")
    reference = tmp_path / "reference"
    started = time.monotonic()
    result = subprocess.run(batch(reference, root), capture_output=True, text=True)
    took = time.monotonic() - started
    assert result.returncode == 0, result.stderr

    out = tmp_path / "out"
    rng = random.Random(19)
    finished = []
    for _ in range(5):
        process = subprocess.Popen(batch(out, root, "--quiet"), stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0, took / 4))
        process.kill()
        process.wait()
        assert wait_for(lambda: dump_processes(str(out)) == [], timeout=15)  # its projects end with it
        finished.append(sum((p / ".vorlen-dump.json").exists() for p in out.iterdir()) if out.exists() else 0)
    result = subprocess.run(batch(out, root), capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert wait_for(lambda: dump_processes(str(out)) == [], timeout=15)
    assert tree(out) == tree(reference)
    done = re.search(r"vorlen-dump: 40 of 40 projects done(?: \((\d+) unchanged, skipped\))?", result.stderr)
    assert done, result.stderr
    skipped = int(done.group(1) or 0)
    # What the killed runs finished is skipped, the rest written.
    assert skipped == finished[-1]
    assert sum((p / ".vorlen-dump.json").exists() for p in out.iterdir()) == 40
    print(f"a run takes {took:.2f} s; projects finished after each kill: {finished}; the last run skipped {skipped}")
    again = subprocess.run(batch(out, root), capture_output=True, text=True)
    assert "vorlen-dump: 40 of 40 projects done (40 unchanged, skipped), 0 frames written" in again.stderr
    assert tree(out) == tree(reference)

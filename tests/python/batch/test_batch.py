"""vorlen_batch: projects mapped over the workers of a real local Dask cluster, each dumped
by vorlen-dump into its own folder, with a damaged project among them."""

import os
import pathlib
import re
import subprocess
import sys

import distributed
import numpy as np
import pytest
from PIL import Image

import vorlen_writer as vw
from conftest import dump_tool
from tools.test_vorlen_dump import damaged_project
from tools.test_vorlen_dump_batch import PLAN_CASES, make_plan_files

TOOLS = pathlib.Path(__file__).resolve().parents[3] / "src" / "tools"
if str(TOOLS) not in sys.path:
    sys.path.insert(0, str(TOOLS))

import vorlen_batch  # noqa: E402
from vorlen_batch.projects import find_projects  # noqa: E402

W, H = 12, 8


def _project(seed, layers=2):
    """One clip "Shot" of DBOD and SRAW frames with a held repeat; each layer's frame files are
    numbered from its offset."""
    made = [vw.Layer(f"L{n}", frame_offset=3 * n + 1, repeat_out=3,
                     frames=[vw.DbodFrame(vw.gradient(H, W, seed + n)),
                             vw.SrawFrame(vw.gradient(H, W, seed + n + 50), block_size=4),
                             vw.RepeatFrame(mode=1, count=1), vw.RepeatFrame(mode=1, count=0)])
            for n in range(layers)]
    return vw.Project(width=W, height=H, clips=[vw.Clip("Shot", layers=made)])


def _expected_pngs(project):
    """{relative PNG path: RGBA array} of every frame vorlen-dump writes for the project."""
    expected = {}
    for c, clip in enumerate(project.clips):
        for l, layer in enumerate(clip.layers):
            for i, pixels in enumerate(project.expected_contents(c, l)):
                name = f"dump_{clip.name}/{layer.name}/{layer.name}_filedump_{layer.frame_offset + i:04}.png"
                expected[name] = pixels
    return expected


@pytest.fixture(scope="module")
def batch(tmp_path_factory):
    """projects/ holding two "scene" projects in separate folders, one more, and a damaged
    project cut inside its frame chunks: (projects folder, {folder name: expected PNGs or None})."""
    root = tmp_path_factory.mktemp("projects")
    good = {"scene": (root / "a" / "scene.vorlen", _project(1)),
            "scene (2)": (root / "b" / "scene.vorlen", _project(20, layers=1)),
            "walk": (root / "b" / "walk.vorlen", _project(40, layers=3))}
    for path, project in good.values():
        path.parent.mkdir(exist_ok=True)
        project.write(path)
    damaged = _project(60)
    cut = damaged.part("clip0.layer1.frame1.data")
    (root / "b" / "broken.vorlen").write_bytes(damaged.to_bytes()[:cut.offset + cut.length // 2])
    expected = {name: _expected_pngs(project) for name, (_, project) in good.items()}
    return root, expected


@pytest.fixture(scope="module")
def client():
    """A real local cluster of two single-threaded worker processes that import this tree's
    vorlen_batch and run this build's vorlen-dump."""
    tool = dump_tool()
    with pytest.MonkeyPatch.context() as env:
        env.setenv("PYTHONPATH", os.pathsep.join(filter(None, [str(TOOLS), os.environ.get("PYTHONPATH")])))
        env.setenv("VORLEN_DUMP", tool)
        with (distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                                       dashboard_address=None) as cluster,
              distributed.Client(cluster) as c):
            yield c


def _read_png(path):
    with Image.open(path) as image:
        return np.asarray(image.convert("RGBA"))


def check_folders(out, expected):
    """Every project folder holds exactly the writer's frames; the damaged one wrote nothing."""
    assert sorted(p.name for p in out.iterdir() if any(p.rglob("*.png"))) == sorted(expected)
    for name, pngs in expected.items():
        folder = out / name
        assert sorted(str(p.relative_to(folder)) for p in folder.rglob("*.png")) == sorted(pngs)
        for relative, pixels in pngs.items():
            np.testing.assert_array_equal(_read_png(folder / relative), pixels, err_msg=f"{name}/{relative}")


def test_cli_on_a_running_scheduler(batch, client, tmp_path):
    root, expected = batch
    out = tmp_path / "out"
    broken = root / "b" / "broken.vorlen"
    own = subprocess.run([dump_tool(), "-o", str(tmp_path / "alone"), str(broken)], capture_output=True, text=True)
    assert own.returncode == 1
    reason = own.stderr.splitlines()[-1].removeprefix(f"vorlen-dump: {broken}: ")

    result = subprocess.run([sys.executable, "-m", "vorlen_batch", "--scheduler", client.scheduler.address,
                             "-o", str(out), str(root)], capture_output=True, text=True, timeout=120,
                            env=dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [
                                str(TOOLS), os.environ.get("PYTHONPATH")]))))
    assert result.returncode == 1, result.stderr
    assert result.stdout == ""
    frames = sum(len(pngs) for pngs in expected.values())
    lines = result.stderr.splitlines()
    progress = [line for line in lines if line.startswith("[batch] ")]
    counts = [re.fullmatch(r"\[batch\] (\d+)/4 projects, (\d+) frames", line).groups() for line in progress]
    assert [int(p) for p, _ in counts] == [1, 2, 3, 4]
    seen = [int(f) for _, f in counts]
    assert seen == sorted(seen) and seen[-1] == frames
    assert lines[-2:] == [f"vorlen-dump: 3 of 4 projects done, {frames} frames written, 1 failed",
                          f"vorlen-dump: failed: {broken}: {reason}"]
    check_folders(out, expected)


def test_export_function_counts_rewritten_frames(batch, client, tmp_path):
    root, expected = batch
    out = tmp_path / "out"
    paths = [root / "b" / "walk.vorlen", root / "a", root / "a" / "scene.vorlen"]  # the repeated project runs once
    wanted = {name: expected[name] for name in ("walk", "scene")}
    for _ in range(2):  # the second run rewrites every file and counts them again
        summary = vorlen_batch.export(paths, out, client=client)
        assert [(r.path, pathlib.Path(r.output).name, r.frames, r.error) for r in summary.results] == [
            (str(paths[0]), "walk", len(wanted["walk"]), None),
            (str(root / "a" / "scene.vorlen"), "scene", len(wanted["scene"]), None)]
        assert summary.exit_status == 0 and summary.lines() == [
            f"vorlen-dump: 2 of 2 projects done, {sum(map(len, wanted.values()))} frames written, 0 failed"]
    check_folders(out, wanted)


@pytest.mark.parametrize("files, folders", [
    (["x/a.vorlen", "y/a.vorlen", "z/a.vorlen"], ["a", "a (2)", "a (3)"]),
    (["a (2).vorlen", "x/a.vorlen", "y/a.vorlen"], ["a (2)", "a", "a (3)"]),  # a real "a (2)" keeps its name
    # "B" and "b" would share a folder where case is ignored.
    (["B.vorlen", "a/b.vorlen", "c/B.vorlen", "notes.txt"], ["B", "b (2)", "B (3)"]),
], ids=["three-alike", "taken-name", "case-and-other-files"])
def test_project_search_and_folder_names(tmp_path, files, folders):
    for name in files:
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_bytes(b"")
    projects = find_projects([tmp_path], tmp_path / "out")
    assert [pathlib.Path(p.path).relative_to(tmp_path).as_posix() for p in projects] == sorted(
        f for f in files if f.endswith(".vorlen"))
    assert [p.output for p in projects] == [str(tmp_path / "out" / f) for f in folders]
    assert all(os.path.isabs(p.source) for p in projects)


@pytest.mark.parametrize("files, given, planned", PLAN_CASES)
def test_folders_agree_with_vorlen_dump(tmp_path, monkeypatch, files, given, planned):
    make_plan_files(tmp_path, files)
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("VORLEN_DUMP", dump_tool())
    projects = find_projects(given, "out")
    assert [(p.path, os.path.relpath(p.output, tmp_path / "out")) for p in projects] == planned
    assert all(p.source == os.path.abspath(p.path) for p in projects)


def test_damaged_frames_are_counted_and_fail_a_strict_batch(client, tmp_path):
    path = damaged_project(tmp_path / "damaged.vorlen")
    summary = vorlen_batch.export([path], tmp_path / "out", client=client)
    assert (summary.exit_status, summary.damaged, summary.frames) == (0, 2, 4)
    assert summary.lines() == ["vorlen-dump: 1 of 1 projects done, 4 frames written, 2 damaged frames, 0 failed"]

    summary = vorlen_batch.export([path], tmp_path / "out", client=client, strict=True)
    assert summary.exit_status == 1
    assert summary.lines()[-1] == (f'vorlen-dump: failed: {path}: 2 damaged frames, the first: clip "Intro", '
                                   f'layer "Ink", position 1: damaged frame (Decompression error: -3)')

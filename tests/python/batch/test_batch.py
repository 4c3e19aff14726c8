"""vorlen_batch: projects mapped over the workers of a real local Dask cluster, each dumped
by vorlen-dump into its own folder, with a damaged project among them."""

import json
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
from vorlen_batch.__main__ import _parser, main  # noqa: E402
from vorlen_batch.dump_tool import parse_status_line  # noqa: E402
from vorlen_batch.export import batch_words  # noqa: E402
from vorlen_batch.options import batch_options, option_words  # noqa: E402
from vorlen_batch.projects import find_projects  # noqa: E402

W, H = 12, 8


def _project(seed, layers=2):
    """One clip "Shot" of DBOD and SRAW frames with a held repeat, its layers one after the other."""
    made = [vw.Layer(f"L{n}", frame_offset=3 * n + 1, repeat_out=3,
                     frames=[vw.DbodFrame(vw.gradient(H, W, seed + n)),
                             vw.SrawFrame(vw.gradient(H, W, seed + n + 50), block_size=4),
                             vw.RepeatFrame(mode=1, count=1), vw.RepeatFrame(mode=1, count=0)])
            for n in range(layers)]
    return vw.Project(width=W, height=H, clips=[vw.Clip("Shot", layers=made)])


def _expected_pngs(project):
    """{relative PNG path: RGBA array} of every frame vorlen-dump writes for the project: each
    layer at every position of its clip's span (without marks, the layers' entries first to
    last), blank before its own entries and held after them (repeat_out HOLD)."""
    expected = {}
    for c, clip in enumerate(project.clips):
        contents = [project.expected_contents(c, l) for l in range(len(clip.layers))]
        first = min(layer.frame_offset for layer in clip.layers)
        last = max(layer.frame_offset + len(entries) - 1 for layer, entries in zip(clip.layers, contents))
        for layer, entries in zip(clip.layers, contents):
            for n in range(first, last + 1):
                i = n - layer.frame_offset
                pixels = np.zeros((H, W, 4), np.uint8) if i < 0 else entries[min(i, len(entries) - 1)]
                expected[f"dump_{clip.name}/{layer.name}/{layer.name}_filedump_{n:04}.png"] = pixels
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
    assert lines[:-2].count(f"vorlen-dump: {broken}: {reason}") == 1  # as it happened
    check_folders(out, expected)
    assert not (out / "broken").exists()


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


STATUS_LINES = json.loads((pathlib.Path(__file__).resolve().parents[2] / "data" / "batch_status_lines.json")
                          .read_text(encoding="utf-8"))["lines"]


@pytest.mark.parametrize("case", STATUS_LINES, ids=[repr(case["line"]) for case in STATUS_LINES])
def test_status_lines_mean_what_the_shared_table_says(case):
    meaning = {key: value for key, value in case.items() if key != "line"}
    assert parse_status_line(case["line"]) == (None if case["kind"] is None else meaning)


def table_options():
    """vorlen-dump's own option table."""
    run = subprocess.run([dump_tool(), "--describe-options"], capture_output=True, text=True, check=True)
    return json.loads(run.stdout)


@pytest.fixture
def tool_env(monkeypatch):
    monkeypatch.setenv("VORLEN_DUMP", dump_tool())


def test_every_batch_option_of_the_tool_is_accepted(tool_env, capsys):
    """Each option the tool's table passes on to a batch's projects is an option of the command
    line and a keyword of export, giving the child the same word; nothing else is."""
    table = table_options()
    batch = [option for option in table["options"] if option["batch"]]
    assert {"--mark", "--clip", "--layer", "--frames", "--compression", "--quiet", "--skip-unchanged"} <= {
        o["name"] for o in batch}
    parser = _parser(table["version"], batch_options(table))
    for option in batch:
        given = [option["name"]] if option["value"] is None else [f"{option['name']}=v"]
        args = parser.parse_args([*given, "-o", "out", "p.vorlen"])
        keyword = option["name"].removeprefix("--").replace("-", "_")
        chosen = {keyword: getattr(args, keyword)}
        assert option_words(chosen, batch_options(table)) == given
        assert batch_words(**{keyword: True if option["value"] is None else "v"}) == given
    internal = [o["name"] for o in table["options"] if not o["batch"] and o["name"] not in ("--output", "--help",
                                                                                               "--version")]
    for name in internal:
        with pytest.raises(SystemExit) as stop:
            parser.parse_args([name, "-o", "out", "p.vorlen"])
        assert stop.value.code == 2
    with pytest.raises(TypeError, match="no batch option for jobs"):
        batch_words(jobs=2)

    with pytest.raises(SystemExit) as stop:
        main(["--version"])
    version = subprocess.run([dump_tool(), "--version"], capture_output=True, text=True).stdout.split()[-1]
    assert stop.value.code == 0 and capsys.readouterr().out == f"vorlen_batch {version}\n"


def _excluded_pairs(table):
    """The pairs of batch options that exclude each other (options a batch does not take aside)."""
    batch = {option["name"] for option in table["options"] if option["batch"]}
    return [(option["name"], other) for option in table["options"] if option["name"] in batch
            for other in option["excludes"] if other in batch]


@pytest.mark.parametrize("words", [["--frames=7:3"], ["--compression=tiny"], ["--unique", "--xsheet"],
                                   ["--sheet-only", "--sheet"], ["--quiet", "--verbose"]])
def test_options_the_tool_refuses_are_a_usage_error_before_any_work(batch, tool_env, tmp_path, capsys, words):
    """The tool's own checks, with its reason: one line and a hint, exit 2, nothing written."""
    root, _ = batch
    own = subprocess.run([dump_tool(), *words, "-o", str(tmp_path / "alone"), str(root)], capture_output=True,
                         text=True)
    assert own.returncode == 2
    reason = own.stderr.splitlines()[0].removeprefix("vorlen-dump: ")
    assert main([*words, "-o", str(tmp_path / "out"), str(root)]) == 2
    assert capsys.readouterr().err.splitlines() == [f"python -m vorlen_batch: {reason}",
                                                    "Run 'python -m vorlen_batch --help' for more information."]
    assert not (tmp_path / "out").exists()
    choices = {word.split("=")[0].removeprefix("--").replace("-", "_"): word.split("=")[1] if "=" in word else True
               for word in words}
    with pytest.raises(ValueError, match=re.escape(reason)):
        vorlen_batch.export([root], tmp_path / "out", **choices)


def test_every_exclusion_of_the_table_is_refused(batch, tool_env, tmp_path):
    root, _ = batch
    pairs = _excluded_pairs(table_options())
    assert ("--unique", "--xsheet") in pairs
    for first, second in pairs:
        keywords = {name.removeprefix("--").replace("-", "_"): True for name in (first, second)}
        with pytest.raises(ValueError, match="exclude"):
            vorlen_batch.export([root], tmp_path / "out", **keywords)
    assert not (tmp_path / "out").exists()


def _alone(project, options, out):
    """vorlen-dump on the project alone: (exit status, its last line on stderr)."""
    run = subprocess.run([dump_tool(), "--quiet", *options, "-o", str(out), str(project)], capture_output=True,
                         text=True)
    return run.returncode, (run.stderr.splitlines() or [""])[-1]


@pytest.mark.parametrize("options", [[], ["--clip", "nope"], ["--layer", "Nope"]],
                         ids=["empty and truncated files", "misspelled clip", "misspelled layer"])
def test_each_project_reports_as_the_tool_alone_does(client, tool_env, tmp_path, capsys, options):
    """Each project ends as vorlen-dump alone ends it: a failure (or a warning) is one line with
    the tool's cause as the project ends, a failure then listed in the summary; a failed project
    leaves no folder; --quiet shows no progress."""
    projects = tmp_path / "projects"
    projects.mkdir()
    (projects / "empty.vorlen").write_bytes(b"")
    made = _project(7)
    made.write(projects / "good.vorlen")
    cut = made.part("clip0.layer0.frame1.data")
    (projects / "truncated.vorlen").write_bytes(made.to_bytes()[:cut.offset + 2])
    names = ["empty", "good", "truncated"]
    alone = {name: _alone(projects / f"{name}.vorlen", options, tmp_path / "alone" / name) for name in names}

    out = tmp_path / "out"
    status = main(["--scheduler", client.scheduler.address, "--quiet", *options, "-o", str(out), str(projects)])
    captured = capsys.readouterr()
    lines = captured.err.splitlines()
    assert captured.out == "" and not any(line.startswith("[batch]") for line in lines)
    failed = [name for name in names if alone[name][0] != 0]
    assert status == (1 if failed else 0)
    summary = lines.index(next(line for line in lines if " projects done, " in line))
    assert lines[summary].startswith(f"vorlen-dump: {3 - len(failed)} of 3 projects done, ")
    assert lines[summary + 1:] == [f"vorlen-dump: failed: {projects / name}.vorlen: "
                                   + alone[name][1].split(": ", 2)[2] for name in failed]
    for name in names:
        code, last = alone[name]
        if last.startswith("vorlen-dump: "):  # an error or a warning: shown once, as the project ended
            assert lines[:summary].count(last) == 1
        if code != 0:
            assert not (out / name).exists()


def test_list_prints_each_listing_as_the_tool_does(client, tool_env, tmp_path, capsys):
    projects = tmp_path / "projects"
    projects.mkdir()
    for seed, name in enumerate(("a", "b")):
        _project(seed, layers=seed + 1).write(projects / f"{name}.vorlen")
    assert main(["--scheduler", client.scheduler.address, "--list", "-o", str(tmp_path / "out"), str(projects)]) == 0
    printed = capsys.readouterr().out
    alone = [subprocess.run([dump_tool(), "--list", "-o", str(tmp_path / "alone"), str(projects / f"{name}.vorlen")],
                            capture_output=True, text=True, check=True).stdout for name in ("a", "b")]
    assert all(alone) and printed in (alone[0] + alone[1], alone[1] + alone[0])  # in the order they ended
    assert not list((tmp_path / "out").rglob("*.png"))


def test_skipped_projects_are_counted_apart():
    summary = vorlen_batch.Summary([vorlen_batch.ProjectResult("a.vorlen", "/out/a", skipped=True),
                                    vorlen_batch.ProjectResult("b.vorlen", "/out/b", frames=3),
                                    vorlen_batch.ProjectResult("c.vorlen", "/out/c", frames=1, error="disk full",
                                                               kept=True)])
    assert summary.lines() == [
        "vorlen-dump: 2 of 3 projects done (1 unchanged, skipped), 4 frames written, 1 failed",
        "vorlen-dump: failed: c.vorlen: disk full (what it finished is kept in /out/c)"]
    assert summary.exit_status == 1


def test_skip_unchanged_passes_on_and_reports_skipped_projects(batch, client, tool_env, tmp_path):
    root, expected = batch
    paths = [root / "a" / "scene.vorlen", root / "b" / "walk.vorlen"]
    out = tmp_path / "out"
    first = vorlen_batch.export(paths, out, client=client, skip_unchanged=True)
    files = {p: p.read_bytes() for p in out.rglob("*.png")}
    again = vorlen_batch.export(paths, out, client=client, skip_unchanged=True)
    assert (first.skipped, first.exit_status) == (0, 0)
    assert (again.skipped, again.frames, again.exit_status) == (2, 0, 0)
    assert again.lines() == ["vorlen-dump: 2 of 2 projects done (2 unchanged, skipped), 0 frames written, 0 failed"]
    assert {p: p.read_bytes() for p in out.rglob("*.png")} == files


@pytest.mark.parametrize("argv, message", [
    (["--bogus", "-o", "out", "p.vorlen"], "unrecognized arguments: --bogus"),
    (["-o", "out"], "the following arguments are required: PATH"),
    (["--uniq", "-o", "out", "p.vorlen"], "unrecognized arguments: --uniq"),  # no abbreviations, as the tool
    (["--workers", "0", "-o", "out", "p.vorlen"], "argument --workers: must be at least 1, not 0"),
])
def test_a_usage_error_is_one_line_and_a_hint(tool_env, capsys, argv, message):
    with pytest.raises(SystemExit) as stop:
        main(argv)
    assert stop.value.code == 2
    assert capsys.readouterr().err.splitlines() == [f"python -m vorlen_batch: {message}",
                                                    "Run 'python -m vorlen_batch --help' for more information."]


FAKE_TOOL = """#!{python}
import os, sys
fd = int(sys.argv[sys.argv.index("--status-fd") + 1])
status = os.fdopen(fd, "w")
for i in range({frames}):
    status.write("planned 1\\nframe 1\\n" if i % 3 else "frame 0\\ndamaged\\n")
    if i % 1000 == 0:
        status.flush()
        sys.stderr.write("current idx: trace line\\n" + "vorlen-dump: " + sys.argv[-1] + ": damaged frame " + str(i) + "\\n")
status.write("error out of luck")  # the last status line, without its newline
status.close()
sys.exit(1)
"""


def test_a_project_s_pipes_are_read_as_they_come(tmp_path, monkeypatch):
    """Status lines split across reads are each counted once; the tool's own lines are kept up
    to a bound and the rest counted; a last line without its newline still counts."""
    from vorlen_batch.dump_tool import MESSAGES_KEPT, dump_project
    from vorlen_batch.projects import Project

    frames = 200_000
    tool = tmp_path / "vorlen-dump"
    tool.write_text(FAKE_TOOL.format(python=sys.executable, frames=frames))
    tool.chmod(0o755)
    monkeypatch.setenv("VORLEN_DUMP", str(tool))
    project = Project("p.vorlen", str(tmp_path / "p.vorlen"), str(tmp_path / "out" / "p"))
    result = dump_project(project)
    assert (result.frames, result.damaged, result.error) == (frames - frames // 3 - 1, frames // 3 + 1,
                                                             "out of luck")
    assert len(result.messages) == MESSAGES_KEPT and result.dropped == frames // 1000 - MESSAGES_KEPT
    assert result.messages[0] == f"vorlen-dump: {project.source}: damaged frame 0"
    assert not (tmp_path / "out" / "p").exists() and not result.kept

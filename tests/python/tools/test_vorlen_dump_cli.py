"""vorlen-dump as a pipeline sees it: for one project and for a batch, the exit status,
stdout and stderr of the cases that must fail loudly (a misspelled clip or layer, an
empty or cut file, a usage error) and of those that must stay quiet (--quiet with the
load's trace of loops)."""

import os
import pty
import select
import subprocess

import pytest

import vorlen_writer as vw
from conftest import dump_tool
from tools.test_vorlen_dump import FRAMES, H, W, run

HINT = "Run 'vorlen-dump --help' for more information.\n"


@pytest.fixture
def folder(tmp_path):
    """Two projects with a loop (whose load traces its repeat entries): clip "Intro", layers
    "Ink" and "Paint"; and what is made of them by name: "empty" and "cut"."""
    root = tmp_path / "projects"
    root.mkdir()
    for name in ("a", "b"):
        layers = [vw.Layer(layer, frames=[vw.DbodFrame(FRAMES[0]), vw.DbodFrame(FRAMES[1]),
                                          vw.RepeatFrame(mode=1, count=2)]) for layer in ("Ink", "Paint")]
        vw.Project(width=W, height=H, clips=[vw.Clip("Intro", layers=layers)]).write(root / f"{name}.vorlen")
    return root


def damage(folder, kind):
    """A third project of the folder: empty, or cut short; its path and the cause the tool names."""
    path = folder / f"{kind}.vorlen"
    whole = (folder / "a.vorlen").read_bytes()
    if kind == "empty":
        path.write_bytes(b"")
        return path, "empty file"
    path.write_bytes(whole[:len(whole) - 30])
    return path, f"(the file ends at byte {len(whole) - 30})"


# (name, options, exit status, the error's text after "<project>: ")
SELECTIONS = [
    ("misspelled clip", ["--clip", "Intr"], 1, 'clip "Intr" is not in the project; it has "Intro"'),
    ("misspelled layer", ["--layer", "ink"], 1, 'layer "ink" is not in the project; it has "Ink", "Paint"'),
    ("layer of another clip", ["--clip", "Intro", "--layer", "Colour"], 1,
     'layer "Colour" is not in the project; it has "Ink", "Paint"'),
]


@pytest.mark.parametrize("name, options, status, error", SELECTIONS, ids=[c[0] for c in SELECTIONS])
def test_a_selection_that_matches_nothing_fails_one_project(folder, tmp_path, name, options, status, error):
    project = folder / "a.vorlen"
    out = tmp_path / "out"
    result = run(*options, "-o", out, project)
    assert (result.returncode, result.stdout, result.stderr) == (status, "", f"vorlen-dump: {project}: {error}\n")
    assert not out.exists()


@pytest.mark.parametrize("name, options, status, error", SELECTIONS, ids=[c[0] for c in SELECTIONS])
def test_a_selection_that_matches_nothing_fails_each_project_of_a_batch(folder, tmp_path, name, options, status,
                                                                         error):
    out = tmp_path / "out"
    result = run("--quiet", *options, "-o", out, folder)
    failures = sorted(f"vorlen-dump: failed: {folder / p}: {error}" for p in ("a.vorlen", "b.vorlen"))
    assert (result.returncode, result.stdout) == (status, "")
    assert sorted(result.stderr.splitlines()) == failures
    assert sorted(p.name for p in out.iterdir()) == [".vorlen-dump.lock"]  # no folder of a failed project
    # Without --quiet: each failure as it happens, then the summary with the list.
    lines = [line for line in run(*options, "-o", tmp_path / "loud", folder).stderr.splitlines()
             if not line.startswith("[batch] ")]
    assert sorted(lines[:2]) == sorted(lines[-2:]) == failures
    assert lines[2:-2] == ["vorlen-dump: 0 of 2 projects done, 0 frames written, 2 failed"]


@pytest.mark.parametrize("kind", ["empty", "cut"])
def test_an_empty_or_cut_file_says_so(folder, tmp_path, kind):
    path, cause = damage(folder, kind)
    result = run("--quiet", "-o", tmp_path / "one", path)
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr.startswith(f"vorlen-dump: {path}: ") and result.stderr.endswith(f"{cause}\n")
    assert result.stderr.count("\n") == 1
    assert not (tmp_path / "one").exists()

    result = run("--quiet", "-o", tmp_path / "batch", folder)
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr.startswith(f"vorlen-dump: failed: {path}: ") and result.stderr.endswith(f"{cause}\n")
    assert result.stderr.count("\n") == 1
    assert sorted(p.name for p in (tmp_path / "batch").iterdir()) == [".vorlen-dump.lock", "a", "b"]


@pytest.mark.parametrize("args, error", [
    (["--bogus", "a.vorlen"], "unknown option --bogus"),
    (["--clip"], "--clip needs a value: --clip NAME"),
    (["--unique", "--xsheet", "a.vorlen"], "--unique and --xsheet exclude each other"),
    (["--quiet", "--verbose", "a.vorlen"], "--quiet and --verbose exclude each other"),
    ([], "no project file given"),
])
def test_a_usage_error_is_one_line_and_a_hint(tmp_path, args, error):
    result = run(*args, cwd=tmp_path)
    assert (result.returncode, result.stdout, result.stderr) == (2, "", f"vorlen-dump: {error}\n{HINT}")


@pytest.mark.parametrize("batch", [False, True], ids=["one project", "batch"])
@pytest.mark.parametrize("options", [[], ["--unique"], ["--sheet"], ["--list"]], ids=["dump", "unique", "sheet", "list"])
def test_quiet_with_loops_prints_nothing(folder, tmp_path, batch, options):
    result = run("--quiet", *options, "-o", tmp_path / "out", folder if batch else folder / "a.vorlen")
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")


def test_frames_outside_every_layer_is_a_warning(folder, tmp_path):
    project = folder / "a.vorlen"
    result = run("--frames", "50:60", "-o", tmp_path / "out", project)
    assert result.returncode == 0
    assert (f"vorlen-dump: {project}: warning: --frames 50:60 lies outside every selected layer "
            "(their entries: 0 to 2)\n") in result.stderr
    assert run("--quiet", "--frames", "50:60", "-o", tmp_path / "out", project).stderr == ""


def test_names_reach_the_terminal_escaped(tmp_path):
    layer = vw.Layer("Ink\x1b]0;owned\x07", frames=[vw.DbodFrame(FRAMES[0])])
    path = tmp_path / "p.vorlen"
    vw.Project(width=W, height=H, clips=[vw.Clip("Intro", layers=[layer])]).write(path)
    result = run("--layer", "nope\x1bc", "-o", tmp_path / "out", path)
    assert result.stderr == (f'vorlen-dump: {path}: layer "nope\\ec" is not in the project; '
                             'it has "Ink\\e]0;owned\\x07"\n')
    result = run("-o", tmp_path / "out", path)
    assert result.returncode == 0, result.stderr
    assert "\x1b" not in result.stderr and "[layer 1/1] Ink\\e]0;owned\\x07: 1/1 frames" in result.stderr


def test_the_listing_is_escaped_on_a_terminal_only(tmp_path):
    layer = vw.Layer("Ink\x1b]0;owned\x07", frames=[vw.DbodFrame(FRAMES[0])])
    path = tmp_path / "p.vorlen"
    vw.Project(width=W, height=H, clips=[vw.Clip("Intro", layers=[layer])]).write(path)
    main, terminal = pty.openpty()
    with os.fdopen(main, "rb", buffering=0) as screen:
        result = subprocess.run([dump_tool(), "--list", str(path)], stdout=terminal, stderr=subprocess.PIPE)
        os.close(terminal)
        shown = b""
        while select.select([screen], [], [], 0.5)[0]:
            try:
                chunk = screen.read(65536)
            except OSError:  # the terminal's other end is closed
                break
            if not chunk:
                break
            shown += chunk
    assert result.returncode == 0, result.stderr
    assert b"\x1b" not in shown and b"\x07" not in shown
    assert b"Name: Ink\\e]0;owned\\x07" in shown
    # To a pipe, the names as the project holds them.
    assert "Name: Ink\x1b]0;owned\x07\n" in run("--list", path).stdout

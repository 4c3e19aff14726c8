"""The type stub as type checkers see it: mypy --strict and basedpyright find the stub package
beside the module, accept the example pipeline script with every type it asserts, and refuse
the misuses the stub is there to catch. The script itself runs on the sample project."""

import json
import os
import pathlib
import re
import subprocess
import sys

import pytest

import Vorlen
from package import typing_example

EXAMPLE = pathlib.Path(typing_example.__file__).resolve()
MODULE_DIR = pathlib.Path(Vorlen.__file__).resolve().parent

# Each line marked "# error" must be reported, and nothing else.
MISUSE = """\
import pathlib
import Vorlen

def misuse(f: Vorlen.VorlenFile, clip: Vorlen.VorlenClip, layer: Vorlen.VorlenLayer) -> None:
    print(layer.get_frame(0).shape)  # error: the frame may be None
    print(layer[0].shape)  # error: the same for indexing
    clip.name = "renamed"  # error: properties are read-only
    Vorlen.VorlenFile(3)  # error: a path is a str, bytes or os.PathLike
    Vorlen.VorlenFile(bytearray(b"a.vorlen"))  # error: not bytes
    Vorlen.VorlenFile(pathlib.PurePath("a.vorlen"))
    print(Vorlen.BlendMode.COLOUR)  # error: no such member
    print(f.clips[0].layers[0].blend_mode.value + 1)
    print(clip.frame_range.start + len(clip.frame_range))
"""


def expected_lines(text):
    return {number for number, line in enumerate(text.splitlines(), 1) if "# error" in line}


def checker_env():
    # The stub package must be found where the module is imported from, as in a user's environment.
    return dict(os.environ, PYTHONPATH=os.pathsep.join([str(MODULE_DIR), os.environ.get("PYTHONPATH", "")]))


def mypy_errors(path, tmp_path):
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--cache-dir", str(tmp_path / "mypy"),
         "--python-executable", sys.executable, str(path)],
        capture_output=True, text=True, cwd=tmp_path, env=checker_env())
    assert result.returncode in (0, 1), result.stderr
    found = {}
    for line in result.stdout.splitlines():
        match = re.match(r"^[^:]+:(\d+): error: (.*)$", line)
        assert match or ": note: " in line, line
        if match:
            found.setdefault(int(match.group(1)), []).append(match.group(2))
    return found


def pyright_errors(path, tmp_path):
    config = tmp_path / "pyrightconfig.json"
    config.write_text(json.dumps({"typeCheckingMode": "strict", "pythonVersion": "3.12",
                                  "reportMissingModuleSource": "error"}))
    result = subprocess.run(
        [sys.executable, "-m", "basedpyright", "--outputjson", "--project", str(config),
         "--pythonpath", sys.executable, str(path)],
        capture_output=True, text=True, cwd=tmp_path, env=checker_env())
    assert result.returncode in (0, 1), result.stdout + result.stderr
    found = {}
    for diagnostic in json.loads(result.stdout)["generalDiagnostics"]:
        if diagnostic["severity"] == "error":
            found.setdefault(diagnostic["range"]["start"]["line"] + 1, []).append(diagnostic["message"])
    return found


CHECKERS = {"mypy": mypy_errors, "basedpyright": pyright_errors}


@pytest.mark.parametrize("checker", CHECKERS)
def test_example_script_checks_clean_with_the_stated_types(checker, tmp_path):
    assert CHECKERS[checker](EXAMPLE, tmp_path) == {}


@pytest.mark.parametrize("checker", CHECKERS)
def test_misuses_are_reported(checker, tmp_path):
    path = tmp_path / "misuse.py"
    path.write_text(MISUSE)
    errors = CHECKERS[checker](path, tmp_path)
    assert set(errors) == expected_lines(MISUSE), errors


def test_example_script_runs_on_the_sample_project(sample_path):
    with Vorlen.VorlenFile(sample_path) as f:
        positions = sum(len(clip.frame_range) * len(clip.layers) for clip in f.clips)
    # Every shown position of a cached layer has pixels: its frame, a repeat, or the empty frame.
    assert typing_example.export(sample_path) == positions > 0

import ast
import os
import pathlib
import subprocess
import sys

import pytest

import Vorlen

# Loads the extension file directly, as the import system would, and prints the outcome.
LOAD_SCRIPT = """
import importlib.machinery, importlib.util, os, sys
sys.setdlopenflags(os.RTLD_LAZY)
path = sys.argv[1]
loader = importlib.machinery.ExtensionFileLoader("Vorlen", path)
found = importlib.util.spec_from_file_location("Vorlen", path, loader=loader)
print(repr(sys.version))
try:
    importlib.util.module_from_spec(found)
except ImportError as e:
    print("ImportError:", e)
else:
    print("loaded")
"""


def other_interpreters():
    roots = [os.environ.get("PYENV_ROOT"), os.path.expanduser("~/.pyenv")]
    try:
        roots.append(subprocess.run(["pyenv", "root"], capture_output=True, text=True, check=True).stdout.strip())
    except (OSError, subprocess.CalledProcessError):
        pass
    found = {}
    for root in filter(None, roots):
        for minor in ("3.11", "3.13"):
            for exe in sorted(pathlib.Path(root, "versions").glob(f"{minor}.*/bin/python{minor}")):
                found.setdefault(minor, exe)
    return sorted(found.values())


def test_module_contents_in_creation_order():
    public = [name for name in vars(Vorlen) if not name.startswith("__")]
    assert public == ["BlendMode", "RepeatMode", "VorlenFile", "VorlenFileInfo", "VorlenClip", "VorlenLayer"]
    assert Vorlen.__doc__ is None


@pytest.mark.parametrize("cls", ["VorlenFileInfo", "VorlenClip", "VorlenLayer"])
def test_wrapper_classes_cannot_be_constructed(cls):
    with pytest.raises(TypeError, match=f"^Vorlen.{cls}: No constructor defined!$"):
        getattr(Vorlen, cls)()


def test_other_interpreter_versions_refuse_the_module():
    interpreters = other_interpreters()
    if not interpreters:
        pytest.skip("no Python 3.11 or 3.13 interpreter found")
    for exe in interpreters:
        out = subprocess.run([str(exe), "-c", LOAD_SCRIPT, Vorlen.__file__], capture_output=True, text=True,
                             check=True).stdout
        version_line, result = out.split("\n", 1)
        version = ast.literal_eval(version_line)
        assert result.strip() == (
            "ImportError: Python version mismatch: module was compiled for Python 3.12, "
            f"but the interpreter version is incompatible: {version}."
        ), exe


def test_sub_interpreters_refuse_the_module():
    subinterpreters = pytest.importorskip("_xxsubinterpreters")
    interp = subinterpreters.create()
    try:
        with pytest.raises(subinterpreters.RunFailedError, match="does not support loading in subinterpreters"):
            subinterpreters.run_string(interp, "import Vorlen")
    finally:
        subinterpreters.destroy(interp)

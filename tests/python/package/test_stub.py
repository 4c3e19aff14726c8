"""The checked-in type stub matches the built module, lies beside it as a stub package, and
agrees with it member by member."""

import pathlib
import re
import subprocess
import sys

import Vorlen

ROOT = pathlib.Path(__file__).resolve().parents[3]
STUB = ROOT / "src" / "module" / "Vorlen-stubs" / "__init__.pyi"

# What stubtest reports for every pybind11 module: the classes' metaclass, which no stub names;
# the constructor that pybind11 gives classes Python cannot construct; and stubgen's __all__.
BINDING_LIBRARY_DIFFERENCES = [
    r"Vorlen\.[\w.]+ is inconsistent, metaclass differs",
    r'Vorlen\.Vorlen(FileInfo|Clip|Layer|Layer\.\w+Frames)\.__init__ is inconsistent, '
    r'stub does not have \*args parameter "args"',
    r"Vorlen\.__all__ is not present at runtime",
]


def test_stub_matches_the_module():
    result = subprocess.run([sys.executable, str(ROOT / "scripts" / "make_stub.py"), "--check"],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr


def test_stub_package_lies_beside_the_module():
    beside = pathlib.Path(Vorlen.__file__).resolve().parent / "Vorlen-stubs" / "__init__.pyi"
    assert beside.read_text() == STUB.read_text()


def test_stubtest_finds_no_other_difference(tmp_path):
    result = subprocess.run([sys.executable, "-m", "mypy.stubtest", "Vorlen", "--mypy-config-file", "/dev/null"],
                            capture_output=True, text=True, cwd=tmp_path)
    errors = re.findall(r"^error: (.*)$", result.stdout, re.M)
    assert errors, result.stdout + result.stderr  # stubtest ran and saw the module
    unexpected = [e for e in errors if not any(re.fullmatch(p, e) for p in BINDING_LIBRARY_DIFFERENCES)]
    assert unexpected == [], result.stdout

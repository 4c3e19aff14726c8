"""Writes the type stub of the Vorlen module, or checks that it is current.

    python scripts/make_stub.py            # build the module in build/dev and regenerate the stub
    python scripts/make_stub.py --check    # exit 1 when the stub differs from the importable module

The stub is a stub-only package (PEP 561), src/module/Vorlen-stubs/__init__.pyi, which the build
copies next to the module, in the build tree (build/dev/python) as in the wheel, so that mypy and
pyright find it wherever the module is imported from. It is generated with pybind11-stubgen from
the built module; docstrings come from the bindings.

The generated text is then made precise where the bindings' signatures cannot say it:

- Every property of the module is read-only: its binding has a setter that takes no value, so
  that an assignment raises TypeError. The stub leaves those setters out, so that type checkers
  report assignments too.
- VorlenLayer.get_frame names its argument "frame index", which no Python signature can spell:
  the stub shows it as a positional-only argument. It and VorlenLayer.__getitem__ return a
  numpy array of uint8 or None, which their bindings return as a plain object.
- VorlenFile(path) accepts a str, bytes or os.PathLike, which its binding takes as a plain object.

Every rule must apply exactly as often as it expects, and the result may not return typing.Any
or fall back to (*args, **kwargs): a new member whose binding leaves its types open stops the
script with a message. Give such a binding precise C++ types (py::typing::Optional<...>,
py::array_t<std::uint8_t>, py::str, ...) or add a rule here.
"""

import os
import pathlib
import re
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
STUB = ROOT / "src" / "module" / "Vorlen-stubs" / "__init__.pyi"
BUILD = ROOT / "build" / "dev"

FRAME = "numpy.typing.NDArray[numpy.uint8] | None"
INDEX = "typing.SupportsInt | typing.SupportsIndex"

# (pattern, replacement, number of matches expected; None for one or more)
RULES = [
    (r"^import typing\n", "import collections.abc\nimport os\nimport typing\n", 1),
    (r"^__version__: str = .*$", "__version__: str", 1),
    (r"^    @(\w+)\.setter\n    def \1\(\) -> None:\n        \.\.\.\n", "", None),
    (r"^    @staticmethod\n    def get_frame\(\*args, \*\*kwargs\) -> typing\.Any:\n",
     f"    def get_frame(self, frame_index: {INDEX}, /) -> {FRAME}:\n", 1),
    (r"^    def __getitem__\(self, arg0: (.*)\) -> typing\.Any:\n",
     rf"    def __getitem__(self, arg0: \1) -> {FRAME}:\n", 1),
    (r"^    def __init__\(self, path: typing\.Any, \*, (cache_bytes: .*), diagnostics: typing\.Any = None\) -> None:\n",
     r"    def __init__(self, path: str | bytes | os.PathLike[str] | os.PathLike[bytes], *, \1, "
     "diagnostics: typing.Literal['stderr', 'off'] | collections.abc.Callable[[str], object] | None = None"
     ") -> None:\n", 1),
    (r"^    def __exit__\(self, \*args\) -> None:\n", "    def __exit__(self, *args: object) -> None:\n", 2),
]

# What the finished stub may not contain: types left open.
OPEN_TYPES = [r"-> typing\.Any:", r"\*args, \*\*kwargs", r"^    def \w+\(.*\*args\)"]


def stubgen(module_dirs):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([*map(str, module_dirs), *filter(None, [env.get("PYTHONPATH")])])
    with tempfile.TemporaryDirectory() as out:
        result = subprocess.run([sys.executable, "-m", "pybind11_stubgen", "Vorlen", "-o", out],
                                capture_output=True, text=True, env=env)
        if result.returncode != 0:
            sys.exit(f"pybind11-stubgen failed:\n{result.stdout}{result.stderr}")
        return (pathlib.Path(out) / "Vorlen.pyi").read_text()


def make_precise(text):
    for pattern, replacement, expected in RULES:
        text, count = re.subn(pattern, replacement, text, flags=re.MULTILINE)
        if count == 0 or expected not in (None, count):
            sys.exit(f"make_stub: rule {pattern!r} applied {count} times, expected {expected}; "
                     "update the rules in scripts/make_stub.py to the module's members")
    for pattern in OPEN_TYPES:
        for match in re.finditer(pattern, text, flags=re.MULTILINE):
            line = text[:match.start()].count("\n") + 1
            sys.exit(f"make_stub: the stub leaves a type open at line {line}: "
                     f"{text.splitlines()[line - 1].strip()}\n"
                     "give the binding precise C++ types or add a rule to scripts/make_stub.py")
    return text


def generate(module_dirs=()):
    return make_precise(stubgen(module_dirs))


def main(argv):
    if "--check" in argv:
        # The module that is importable as the tests see it (PYTHONPATH).
        if not STUB.is_file() or STUB.read_text() != generate():
            print(f"{STUB} does not match the built module; run scripts/make_stub.py", file=sys.stderr)
            return 1
        return 0
    build = pathlib.Path(argv[argv.index("--build-dir") + 1]) if "--build-dir" in argv else BUILD
    if not (build / "CMakeCache.txt").is_file():
        sys.exit(f"make_stub: no configured build in {build}; run scripts/test.sh (or --build-dir DIR)")
    subprocess.run(["cmake", "--build", str(build), "-j2", "--target", "Vorlen"], check=True)
    STUB.write_text(generate([build / "python"]))
    # Refresh the copy beside the built module, which the typing tests read.
    subprocess.run(["cmake", "--build", str(build), "--target", "vorlen_stub"], check=True)
    print(f"wrote {STUB.relative_to(ROOT)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

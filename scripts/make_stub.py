"""Writes src/module/Vorlen.pyi, the type stub of the built module, or checks that it is current.

    python scripts/make_stub.py          # regenerate the stub from the importable Vorlen module
    python scripts/make_stub.py --check  # exit 1 when the checked-in stub differs from the module

Every property of the module is read-only: its binding has a setter that takes no value, so that
an assignment raises TypeError. The stub leaves those setters out, so that type checkers report
assignments too. VorlenLayer.get_frame names its argument "frame index", which no Python
signature can spell: the stub shows it as a positional-only argument.
"""

import pathlib
import re
import subprocess
import sys
import tempfile

STUB = pathlib.Path(__file__).resolve().parent.parent / "src" / "module" / "Vorlen.pyi"
SETTER = re.compile(r"^    @(\w+)\.setter\n    def \1\(\) -> None:\n        \.\.\.\n", re.MULTILINE)
GET_FRAME = ("    @staticmethod\n    def get_frame(*args, **kwargs) -> typing.Any:\n",
             "    def get_frame(self, frame_index: typing.SupportsInt | typing.SupportsIndex, /) -> typing.Any:\n")


def generate() -> str:
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([sys.executable, "-m", "pybind11_stubgen", "Vorlen", "-o", out],
                       check=True, capture_output=True, text=True)
        text = (pathlib.Path(out) / "Vorlen.pyi").read_text()
    return SETTER.sub("", text).replace(*GET_FRAME)


def main() -> int:
    text = generate()
    if "--check" in sys.argv[1:]:
        if not STUB.is_file() or STUB.read_text() != text:
            print(f"{STUB} does not match the built module; run scripts/make_stub.py", file=sys.stderr)
            return 1
        return 0
    STUB.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())

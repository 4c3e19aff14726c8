"""The checked-in type stub matches the built module."""

import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_stub_matches_the_module():
    result = subprocess.run([sys.executable, str(ROOT / "scripts" / "make_stub.py"), "--check"],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr

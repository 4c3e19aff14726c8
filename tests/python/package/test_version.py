"""Vorlen.__version__: the installed package's version, else the version the module was built with."""

import pathlib
import subprocess
import sys
import tomllib

import Vorlen

ROOT = pathlib.Path(__file__).resolve().parents[3]
MODULE_DIR = pathlib.Path(Vorlen.__file__).resolve().parent
PACKAGE_VERSION = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["version"]

# Imports the module with importlib.metadata answering for a distribution "vorlen" as argv asks:
# "missing", or version 9.9.9 installed in the directory argv[1].
IMPORT_WITH_METADATA = """
import importlib.metadata as md, pathlib, sys

class Distribution:
    version = "9.9.9"
    def locate_file(self, name):
        return pathlib.Path(sys.argv[1]) / name

def distribution(name):
    assert name == "vorlen"
    if sys.argv[1] == "missing":
        raise md.PackageNotFoundError(name)
    return Distribution()

md.distribution = distribution
import Vorlen
print(Vorlen.__version__)
"""


def version_with_metadata(location):
    return subprocess.run([sys.executable, "-c", IMPORT_WITH_METADATA, location], capture_output=True, text=True,
                          check=True).stdout.strip()


def test_version_is_the_package_version():
    assert type(Vorlen.__version__) is str and Vorlen.__version__ == PACKAGE_VERSION


def test_version_comes_from_the_distribution_that_installed_this_module(tmp_path):
    assert version_with_metadata(str(MODULE_DIR)) == "9.9.9"
    # Another copy installed elsewhere, or none: the version the module was built with.
    assert version_with_metadata(str(tmp_path)) == PACKAGE_VERSION
    assert version_with_metadata("missing") == PACKAGE_VERSION

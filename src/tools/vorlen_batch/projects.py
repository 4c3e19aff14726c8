"""The projects of a batch and the output folder each one writes into."""

from __future__ import annotations

import os
from collections.abc import Iterable
from dataclasses import dataclass
from pathlib import Path

PROJECT_SUFFIX = ".vorlen"


@dataclass(frozen=True)
class Project:
    """One project of a batch: where it is and where its pictures go."""

    path: str
    """The project file as found, relative to the caller's folder when it was given so."""
    source: str
    """The absolute path the workers open."""
    output: str
    """The absolute folder the project's PNG files are written under."""


def _project_files(paths: Iterable[str | os.PathLike[str]]) -> list[Path]:
    """The files named and the ``*.vorlen`` files below each folder named (sorted), each once."""
    found: list[Path] = []
    seen: set[str] = set()
    for given in paths:
        given = Path(given)
        if given.is_dir():
            files = sorted(p for p in given.rglob("*" + PROJECT_SUFFIX) if p.is_file())
        else:
            files = [given]  # a missing or unusable file is reported by the tool like any failure
        for file in files:
            key = os.path.realpath(file)
            if key not in seen:
                seen.add(key)
                found.append(file)
    return found


def _folder_names(stems: list[str]) -> list[str]:
    """A distinct folder name per project: the stem, or for a stem taken by an earlier project
    "<stem> (2)", "<stem> (3)", ... skipping names that are the stem of another project."""
    taken = set(stems)
    used: set[str] = set()
    names = []
    for stem in stems:
        name = stem
        if stem in used:
            n = 2
            while (name := f"{stem} ({n})") in taken:
                n += 1
            taken.add(name)
        used.add(name)
        names.append(name)
    return names


def find_projects(paths: Iterable[str | os.PathLike[str]], out: str | os.PathLike[str]) -> list[Project]:
    """The projects in ``paths`` (project files, and folders searched recursively for
    ``*.vorlen`` files in sorted order), each with its own folder under ``out``."""
    files = _project_files(paths)
    out = os.path.abspath(out)
    names = _folder_names([file.stem for file in files])
    return [Project(path=str(file), source=os.path.abspath(file), output=os.path.join(out, name))
            for file, name in zip(files, names)]

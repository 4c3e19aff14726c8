"""The projects of a batch and the output folder each one writes into."""

from __future__ import annotations

import os
from collections.abc import Iterable, Sequence
from dataclasses import dataclass

from .tool import plan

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


def find_projects(paths: Iterable[str | os.PathLike[str]], out: str | os.PathLike[str],
                  options: Sequence[str] = ()) -> list[Project]:
    """The projects in ``paths`` (project files, and folders searched recursively for
    ``*.vorlen`` files in sorted order), each once however often it is given or found, each
    with its own folder under ``out``: the plan ``vorlen-dump`` itself follows in a batch.
    ``options``, the words each project will get, are checked by the tool as it plans
    (``ValueError`` with its reason)."""
    out = os.path.abspath(out)
    return [Project(path=path, source=os.path.abspath(path), output=os.path.join(out, folder))
            for path, folder in plan(paths, options)]

"""Exports many Vorlen projects to PNG files on the workers of a Dask cluster.

Each project is dumped by the installed ``vorlen-dump`` tool into ``OUT/<project stem>/``;
a project that fails reports its error and never stops the others::

    import vorlen_batch
    summary = vorlen_batch.export(["/shared/projects"], "/shared/out")
    print(summary)

From the shell: ``python -m vorlen_batch [--scheduler ADDRESS] [--workers N] -o OUT PATH...``.
"""

from .export import export
from .projects import Project, find_projects
from .summary import ProjectResult, Summary

__all__ = ["Project", "ProjectResult", "Summary", "export", "find_projects"]

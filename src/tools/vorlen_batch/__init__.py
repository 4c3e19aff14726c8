"""Exports many Vorlen projects to PNG files on the workers of a Dask cluster.

Each project is dumped by the installed ``vorlen-dump`` tool into ``OUT/<project stem>/``;
a project that fails reports its error and never stops the others::

    import vorlen_batch
    summary = vorlen_batch.export(["/shared/projects"], "/shared/out")
    print(summary)

Every option ``vorlen-dump`` passes on to a batch's projects is a keyword (``mark=True``,
``clip=["Intro"]``, ``frames="0:23"``, ``skip_unchanged=True``, ...), taken from the tool's own
option table. From the shell: ``python -m vorlen_batch [--scheduler ADDRESS] [--workers N]
[vorlen-dump's batch options] -o OUT PATH...``; ``python -m vorlen_batch.timeline`` turns a
clip's exposure sheet into an OpenTimelineIO timeline.
"""

from .export import export
from .projects import Project, find_projects
from .summary import ProjectResult, Summary

__all__ = ["Project", "ProjectResult", "Summary", "export", "find_projects"]

"""Maps a batch of projects over the workers of a Dask cluster."""

from __future__ import annotations

import os
from collections.abc import Iterable
from typing import TYPE_CHECKING, Literal, TextIO

from .dump_tool import dump_project, tool_options
from .projects import Project, find_projects
from .summary import ProjectResult, Summary

if TYPE_CHECKING:
    from distributed import Client

MISSING_DASK = "vorlen_batch needs dask.distributed: pip install 'vorlen[batch]'"


def default_workers() -> int:
    """The cores this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def _map(client: Client, projects: list[Project], progress: TextIO | None, choices: dict[str, bool | str]) -> Summary:
    from distributed import as_completed

    futures = client.map(dump_project, projects, **choices, pure=False)
    position = {future.key: i for i, future in enumerate(futures)}
    results: list[ProjectResult | None] = [None] * len(projects)
    frames = 0
    for finished, future in enumerate(as_completed(futures), 1):
        i = position[future.key]
        try:
            result = future.result()
        except Exception as e:  # the task never raises: this is the worker or the cluster failing
            result = ProjectResult(projects[i].path, projects[i].output,
                                   error=f"the worker failed: {type(e).__name__}: {e}")
        results[i] = result
        future.release()
        frames += result.frames
        if progress is not None:
            print(f"[batch] {finished}/{len(projects)} projects, {frames} frames", file=progress, flush=True)
    return Summary([result for result in results if result is not None])


def export(paths: Iterable[str | os.PathLike[str]], out: str | os.PathLike[str], client: Client | None = None, *,
           workers: int | None = None, progress: TextIO | None = None, strict: bool = False, unique: bool = False,
           xsheet: bool = False, sheet: bool | Literal["only"] = False) -> Summary:
    """Writes the frames of every project in ``paths`` as PNG files under ``out/<project stem>/``.

    ``paths`` are project files and folders searched recursively for ``*.vorlen`` files (in
    sorted order); a project given or found twice is dumped once. Stems that collide get
    distinct folders: ``<stem> (2)``, ``<stem> (3)``, ... for the later projects, as
    ``vorlen-dump`` plans them (stems that are not safe folder names are made safe). The projects run as tasks of ``client``'s cluster; without a client,
    a local cluster of ``workers`` processes (default: the cores) is started for the batch and
    shut down after it. The paths must be reachable under the same names on every worker.
    ``progress``, if given, receives a line "[batch] <p>/<P> projects, <f> frames" as each
    project finishes. A failed project is reported in the summary and never stops the others.
    Damaged frames are counted in the summary; with ``strict`` they fail their project.
    With ``unique``, each stored frame that a clip shows is written once, as
    ``<layer>_e<entry>.png``, beside each clip's ``exposure.json`` and ``exposure.csv``; with
    ``xsheet``, only the two sheets (``vorlen-dump --unique`` and ``--xsheet``). With ``sheet``,
    each clip's contact sheet ``sheet_<clip>.png`` is written too, beside its clip folders; with
    ``sheet="only"``, the contact sheets alone (``--sheet`` and ``--sheet-only``). The summary's
    frames are the PNG files written. ``ValueError`` for ``unique`` with ``xsheet``, and for
    ``sheet="only"`` with either.
    """
    try:
        from distributed import Client, LocalCluster
    except ImportError as e:
        raise ImportError(MISSING_DASK) from e

    tool_options(unique=unique, xsheet=xsheet, sheet=sheet)  # refuses bad choices before any work
    choices: dict[str, bool | str] = {"strict": strict, "unique": unique, "xsheet": xsheet, "sheet": sheet}
    if workers is not None and workers < 1:
        raise ValueError(f"workers must be at least 1, not {workers}")
    projects = find_projects(paths, out)
    if not projects:
        return Summary()
    if client is not None:
        return _map(client, projects, progress, choices)
    n_workers = min(workers or default_workers(), len(projects))
    with (LocalCluster(n_workers=n_workers, threads_per_worker=1, processes=True, dashboard_address=None) as cluster,
          Client(cluster) as local_client):
        return _map(local_client, projects, progress, choices)

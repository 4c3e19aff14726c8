"""Maps a batch of projects over the workers of a Dask cluster."""

from __future__ import annotations

import os
from collections.abc import Iterable, Sequence
from typing import TYPE_CHECKING, Any, Literal, TextIO

from .dump_tool import dump_project
from .options import batch_options, option_words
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


def _report(result: ProjectResult, errors: TextIO | None, listings: TextIO | None) -> None:
    """What a project's end shows: its listing, and its damaged frames and error, one line each."""
    if listings is not None and result.listing:
        listings.write(result.listing)
        listings.flush()
    if errors is not None:
        for line in result.report_lines():
            print(line, file=errors, flush=True)


def _map(client: Client, projects: list[Project], options: Sequence[str], progress: TextIO | None,
         errors: TextIO | None, listings: TextIO | None) -> Summary:
    from distributed import as_completed

    futures = client.map(dump_project, projects, options=list(options), pure=False)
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
        _report(result, errors, listings)
        if progress is not None:
            print(f"[batch] {finished}/{len(projects)} projects, {frames} frames", file=progress, flush=True)
    return Summary([result for result in results if result is not None])


def batch_words(strict: bool = False, unique: bool = False, xsheet: bool = False,
                sheet: bool | Literal["only"] = False, **options: Any) -> list[str]:
    """The words each project's vorlen-dump gets for these choices (see ``export``);
    ``TypeError`` for a keyword that is no batch option of the tool, ``ValueError`` for a
    ``sheet`` other than a bool or ``"only"``."""
    if sheet not in (False, True, "only"):
        raise ValueError(f"sheet must be True, False or 'only', not {sheet!r}")
    choices = {"strict": strict, "unique": unique, "xsheet": xsheet, "sheet": sheet is True,
               "sheet_only": sheet == "only" or options.pop("sheet_only", False), **options}
    return option_words(choices, batch_options())


def export(paths: Iterable[str | os.PathLike[str]], out: str | os.PathLike[str], client: Client | None = None, *,
           workers: int | None = None, progress: TextIO | None = None, errors: TextIO | None = None,
           listings: TextIO | None = None, strict: bool = False, unique: bool = False, xsheet: bool = False,
           sheet: bool | Literal["only"] = False, **options: Any) -> Summary:
    """Writes the frames of every project in ``paths`` as PNG files under ``out/<project stem>/``.

    ``paths`` are project files and folders searched recursively for ``*.vorlen`` files (in
    sorted order); a project given or found twice is dumped once. Stems that collide get
    distinct folders: ``<stem> (2)``, ``<stem> (3)``, ... for the later projects, as
    ``vorlen-dump`` plans them (stems that are not safe folder names are made safe). The
    projects run as tasks of ``client``'s cluster; without a client, a local cluster of
    ``workers`` processes (default: the cores) is started for the batch and shut down after it.
    The paths must be reachable under the same names on every worker.

    ``progress``, if given, receives a line "[batch] <p>/<P> projects, <f> frames" as each
    project finishes; ``errors`` the tool's lines of each project as it finishes (its damaged
    frames, its error), one line each; ``listings`` each project's listing (with
    ``list=True``). A failed project is reported in the summary and never stops the others; it
    leaves no folder behind unless it finished some of its files (the summary says so).

    Every option of ``vorlen-dump`` that a batch passes on is a keyword argument named after
    it, as the tool's option table lists them: ``mark=True``, ``clip=["Intro"]``,
    ``layer=["Ink", "Paint"]``, ``frames="0:23"``, ``compression="small"``, ``quiet=True``,
    ``skip_unchanged=True`` (a project whose folder was written from the same file is skipped
    and counted as skipped), ... With ``strict``, damaged frames fail their project. With
    ``unique``, each stored frame that a clip shows is written once, as
    ``<layer>_e<entry>.png``, beside each clip's ``exposure.json`` and ``exposure.csv``; with
    ``xsheet``, only the two sheets. With ``sheet``, each clip's contact sheet
    ``sheet_<clip>.png`` is written too; with ``sheet="only"``, the contact sheets alone. The
    summary's frames are the PNG files written. ``TypeError`` for a keyword that is no batch
    option of the tool; ``ValueError`` with the tool's reason for options it refuses together
    or a malformed value, before any work.
    """
    try:
        from distributed import Client, LocalCluster
    except ImportError as e:
        raise ImportError(MISSING_DASK) from e

    words = batch_words(strict=strict, unique=unique, xsheet=xsheet, sheet=sheet, **options)
    if workers is not None and workers < 1:
        raise ValueError(f"workers must be at least 1, not {workers}")
    projects = find_projects(paths, out, words)
    if not projects:
        return Summary()
    if client is not None:
        return _map(client, projects, words, progress, errors, listings)
    n_workers = min(workers or default_workers(), len(projects))
    with (LocalCluster(n_workers=n_workers, threads_per_worker=1, processes=True, dashboard_address=None) as cluster,
          Client(cluster) as local_client):
        return _map(local_client, projects, words, progress, errors, listings)

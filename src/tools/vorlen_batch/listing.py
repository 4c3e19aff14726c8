"""The listing of many projects: per project the object ``vorlen-dump --json`` prints and
``VorlenFile.to_dict()`` gives, or ``{"path", "ok": False, "error": {"type", "message"}}`` for
one that cannot be read, on the workers of a Dask cluster or in this process::

    import vorlen_batch.listing
    for line in vorlen_batch.listing.listing(["/shared/projects"]):
        print(line["path"], line["ok"])

From the shell: ``python -m vorlen_batch.listing [--scheduler ADDRESS] PATH...`` prints one JSON
line per project and exits 1 when any project could not be read. ``listing.schema.json`` beside
this module describes a line.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
from collections.abc import Iterable
from typing import TYPE_CHECKING, Any

from .tool import plan

if TYPE_CHECKING:
    from distributed import Client


def project_listing(path: str | os.PathLike[str]) -> dict[str, Any]:
    """One project's listing; a project that cannot be read gives its error instead. Never raises."""
    import Vorlen

    try:
        with Vorlen.VorlenFile(path, diagnostics="off") as f:
            return f.to_dict()
    except Exception as e:  # every failure of one project is its line, never the batch's end
        return {"path": os.fsdecode(path), "ok": False, "error": {"type": type(e).__name__, "message": str(e)}}


def listing(paths: Iterable[str | os.PathLike[str]], client: Client | None = None) -> list[dict[str, Any]]:
    """The listing of every project in ``paths`` (files, and folders searched for ``*.vorlen``
    files as ``vorlen-dump`` searches them), in that order, each project once. With ``client``,
    the projects are read by the tasks of its cluster (the paths must be reachable under the
    same names on every worker); without, here, one after the other: a listing reads no pixels."""
    projects = [path for path, _ in plan(paths)]
    if client is None:
        return [project_listing(path) for path in projects]
    futures = client.map(project_listing, projects, pure=False)
    return list(client.gather(futures))


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python -m vorlen_batch.listing",
        description="Prints one JSON line per project: its records under the names of the Python properties, "
                    "or why it could not be read.")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a running Dask scheduler to read the projects on")
    parser.add_argument("paths", metavar="PATH", nargs="+", help="project files and folders holding them")
    args = parser.parse_args(argv)
    if args.scheduler:
        from distributed import Client

        with Client(args.scheduler) as client:
            lines = listing(args.paths, client)
    else:
        lines = listing(args.paths)
    for line in lines:
        print(json.dumps(line, ensure_ascii=False))
    return 0 if all(line["ok"] for line in lines) else 1


if __name__ == "__main__":
    sys.exit(main())

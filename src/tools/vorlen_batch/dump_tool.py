"""Runs the installed vorlen-dump tool on one project; this is the task a worker runs."""

from __future__ import annotations

import os
import signal
import subprocess
import tempfile
from typing import Literal

from .projects import Project
from .summary import ProjectResult
from .tool import TOOL_ENV, TOOL_NAME, find_dump_tool

__all__ = ["TOOL_ENV", "TOOL_NAME", "dump_project", "find_dump_tool", "tool_options"]


def _failure_message(stderr: str, project: Project, returncode: int) -> str:
    """The tool's reason from its last stderr line "vorlen-dump: <path>: <message>"."""
    lines = [line for line in stderr.splitlines() if line.strip()]
    if not lines:
        if returncode < 0:
            try:
                name = signal.Signals(-returncode).name
            except ValueError:
                name = f"signal {-returncode}"
            return f"{TOOL_NAME} was killed by {name}"
        return f"{TOOL_NAME} exited with status {returncode}"
    last = lines[-1]
    for prefix in (f"{TOOL_NAME}: {project.source}: ", f"{TOOL_NAME}: "):
        if last.startswith(prefix):
            return last[len(prefix):]
    return last


def tool_options(*, strict: bool = False, unique: bool = False, xsheet: bool = False,
                 sheet: bool | Literal["only"] = False) -> list[str]:
    """The vorlen-dump options of a batch's choices; ``ValueError`` for ``unique`` with ``xsheet``,
    for ``sheet="only"`` with either, and for a ``sheet`` other than a bool or ``"only"``."""
    if unique and xsheet:
        raise ValueError("unique and xsheet exclude each other")
    if sheet not in (False, True, "only"):
        raise ValueError(f"sheet must be True, False or 'only', not {sheet!r}")
    if sheet == "only" and (unique or xsheet):
        raise ValueError("sheet='only' excludes unique and xsheet")
    return [option for option, chosen in (("--strict", strict), ("--unique", unique), ("--xsheet", xsheet),
                                          ("--sheet", sheet is True), ("--sheet-only", sheet == "only"))
            if chosen]


def dump_project(project: Project, strict: bool = False, unique: bool = False, xsheet: bool = False,
                 sheet: bool | Literal["only"] = False) -> ProjectResult:
    """Writes the project's frames under its output folder with vorlen-dump and counts the PNG
    files written and the damaged frames met; with ``strict`` a damaged frame fails the
    project. With ``unique``, each stored frame shown is written once with each clip's
    exposure sheets; with ``xsheet``, only the sheets (see ``vorlen-dump --unique``). With ``sheet``,
    each clip's contact sheet ``sheet_<clip>.png`` too; with ``sheet="only"``, the contact sheets alone. The tool ends with this process, also when it is killed. Never raises: a failure
    is the result's error."""
    tool = find_dump_tool()
    if tool is None:
        return ProjectResult(project.path, project.output,
                             error=f"{TOOL_NAME} not found on this worker (install the vorlen wheel or set "
                                   f"{TOOL_ENV})")
    # The planned folder is one name below OUT; the tool creates it without following links.
    out, folder = os.path.split(project.output)
    try:
        with tempfile.TemporaryFile() as status:
            run = subprocess.run(
                [tool, "--quiet", "--status-fd", str(status.fileno()), "--die-with-parent", str(os.getpid()),
                 *tool_options(strict=strict, unique=unique, xsheet=xsheet, sheet=sheet), "-o", out, "--into", folder, "--", project.source],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                pass_fds=(status.fileno(),), text=True, errors="replace")
            status.seek(0)
            lines = status.read().decode(errors="replace").splitlines()
    except OSError as e:
        return ProjectResult(project.path, project.output, error=f"{TOOL_NAME}: {e}")
    frames = lines.count("frame 1")
    damaged = lines.count("damaged")
    errors = [line.removeprefix("error ") for line in lines if line.startswith("error ")]
    error = None
    if run.returncode != 0:
        error = errors[-1] if errors else _failure_message(run.stderr, project, run.returncode)
    return ProjectResult(project.path, project.output, frames=frames, damaged=damaged, error=error)

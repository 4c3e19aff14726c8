"""Runs the installed vorlen-dump tool on one project; this is the task a worker runs."""

from __future__ import annotations

import os
import shutil
import signal
import subprocess
import sys
import sysconfig
from pathlib import Path

from .projects import Project
from .summary import ProjectResult

TOOL_NAME = "vorlen-dump"
TOOL_ENV = "VORLEN_DUMP"


def find_dump_tool() -> str | None:
    """The vorlen-dump of this interpreter's installation: $VORLEN_DUMP, else the one beside the
    Python executable, in the scripts folder, or on PATH."""
    if configured := os.environ.get(TOOL_ENV):
        return configured
    for folder in (Path(sys.executable).parent, Path(sysconfig.get_path("scripts"))):
        candidate = folder / TOOL_NAME
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return str(candidate)
    return shutil.which(TOOL_NAME)


def _png_stamps(folder: str) -> dict[str, int]:
    return {str(p): p.stat().st_mtime_ns for p in Path(folder).rglob("*.png") if p.is_file()}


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


def dump_project(project: Project) -> ProjectResult:
    """Writes the project's frames under its output folder with vorlen-dump and counts the PNG
    files written (new or rewritten). Never raises: a failure is the result's error."""
    tool = find_dump_tool()
    if tool is None:
        return ProjectResult(project.path, project.output,
                             error=f"{TOOL_NAME} not found on this worker (install the vorlen wheel or set "
                                   f"{TOOL_ENV})")
    try:
        before = _png_stamps(project.output)
        run = subprocess.run([tool, "-o", project.output, project.source],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             text=True, errors="replace")
        after = _png_stamps(project.output)
    except OSError as e:
        return ProjectResult(project.path, project.output, error=f"{TOOL_NAME}: {e}")
    frames = sum(1 for path, stamp in after.items() if before.get(path) != stamp)
    error = None if run.returncode == 0 else _failure_message(run.stderr, project, run.returncode)
    return ProjectResult(project.path, project.output, frames=frames, error=error)

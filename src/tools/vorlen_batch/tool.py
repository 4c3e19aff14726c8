"""Where the vorlen-dump tool is, and its plan of a batch's projects and folders."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
import sysconfig
from collections.abc import Iterable
from pathlib import Path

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


def plan(paths: Iterable[str | os.PathLike[str]]) -> list[tuple[str, str]]:
    """(project path, folder name) per project, as ``vorlen-dump`` plans a batch of these paths:
    the one planner both batch tools follow. Raises ``FileNotFoundError`` without the tool and
    ``RuntimeError`` when it fails."""
    paths = list(paths)
    if not paths:
        return []
    tool = find_dump_tool()
    if tool is None:
        raise FileNotFoundError(f"{TOOL_NAME} not found (install the vorlen wheel or set {TOOL_ENV})")
    run = subprocess.run([tool, "--plan", "--", *paths], stdin=subprocess.DEVNULL, capture_output=True)
    if run.returncode != 0:
        raise RuntimeError(f"{TOOL_NAME} --plan failed: {run.stderr.decode(errors='replace').strip()}")
    # Names that are not UTF-8 come as the surrogates os.fsdecode makes of their bytes.
    return [(entry["path"], entry["folder"]) for entry in map(json.loads, run.stdout.splitlines())]

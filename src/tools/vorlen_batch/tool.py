"""Where the vorlen-dump tool is, what it says of itself (its version and its options) and its
plan of a batch's projects and folders: the batch asks the tool rather than keeping copies."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
import sysconfig
from collections.abc import Iterable, Sequence
from functools import cache
from pathlib import Path
from typing import Any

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


def required_tool() -> str:
    """The vorlen-dump to run; ``FileNotFoundError`` when there is none."""
    tool = find_dump_tool()
    if tool is None:
        raise FileNotFoundError(f"{TOOL_NAME} not found (install the vorlen wheel or set {TOOL_ENV})")
    return tool


@cache
def _description(tool: str) -> dict[str, Any]:
    run = subprocess.run([tool, "--describe-options"], stdin=subprocess.DEVNULL, capture_output=True)
    if run.returncode != 0:
        raise RuntimeError(f"{TOOL_NAME} --describe-options failed: {run.stderr.decode(errors='replace').strip()}")
    return json.loads(run.stdout)


def describe_options() -> dict[str, Any]:
    """The tool's option table, ``{"version": ..., "options": [{"name", "value", "help",
    "batch", "repeatable", "excludes"}, ...]}``, asked once per tool. ``FileNotFoundError``
    without the tool, ``RuntimeError`` when it cannot tell."""
    return _description(required_tool())


def plan(paths: Iterable[str | os.PathLike[str]], options: Sequence[str] = ()) -> list[tuple[str, str]]:
    """(project path, folder name) per project, as ``vorlen-dump`` plans a batch of these paths:
    the one planner both batch tools follow. ``options``, the words a batch passes to each
    project, are checked by the tool as it plans: ``ValueError`` with its reason when it
    refuses them (options that exclude each other, a malformed value). Raises
    ``FileNotFoundError`` without the tool and ``RuntimeError`` when it fails."""
    paths = list(paths)
    if not paths:
        return []
    run = subprocess.run([required_tool(), "--plan", *options, "--", *paths], stdin=subprocess.DEVNULL,
                         capture_output=True)
    reason = run.stderr.decode(errors="replace").strip()
    if run.returncode == 2:  # a usage error: its first line is the reason, the rest a hint
        raise ValueError(reason.splitlines()[0].removeprefix(f"{TOOL_NAME}: ") if reason else "usage error")
    if run.returncode != 0:
        raise RuntimeError(f"{TOOL_NAME} --plan failed: {reason}")
    # Names that are not UTF-8 come as the surrogates os.fsdecode makes of their bytes.
    return [(entry["path"], entry["folder"]) for entry in map(json.loads, run.stdout.splitlines())]

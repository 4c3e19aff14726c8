"""Runs the installed vorlen-dump tool on one project; this is the task a worker runs.

The tool writes one status line per event on a pipe (``--status-fd``), read here as it comes
with its stderr, so that memory stays bounded however long the project runs."""

from __future__ import annotations

import os
import re
import selectors
import signal
import subprocess
import sys
from collections.abc import Sequence
from dataclasses import dataclass, field
from typing import Any

from .projects import Project
from .summary import ProjectResult
from .tool import TOOL_ENV, TOOL_NAME, find_dump_tool

__all__ = ["TOOL_ENV", "TOOL_NAME", "child_command", "dump_project", "find_dump_tool", "parse_status_line"]

_PLANNED = re.compile(r"planned ([0-9]+)")
# The tool's own lines on stderr (errors, damaged frames) kept for the batch's report, at most
# this many per project; its other lines (progress, the trace with --verbose) are not kept.
MESSAGES_KEPT = 100
# A project's listing (with --list) is kept up to this many bytes.
LISTING_KEPT = 4 << 20
# A line longer than this is cut: the pipes are read in bounded memory.
LINE_KEPT = 64 << 10


def parse_status_line(line: str) -> dict[str, Any] | None:
    """The meaning of one status line (without its newline): ``{"kind": "planned", "frames": F}``,
    ``{"kind": "frame", "written": bool}``, ``{"kind": "damaged"}``, ``{"kind": "skipped"}``
    or ``{"kind": "error", "message": M}``; None for a line that is none of these."""
    if line in ("frame 1", "frame 0"):
        return {"kind": "frame", "written": line == "frame 1"}
    if line in ("damaged", "skipped"):
        return {"kind": line}
    if line.startswith("error "):
        return {"kind": "error", "message": line[len("error "):]}
    if (planned := _PLANNED.fullmatch(line)) and int(planned[1]) < 1 << 64:
        return {"kind": "planned", "frames": int(planned[1])}
    return None


def child_command(tool: str, options: Sequence[str], status_fd: int, project: Project) -> list[str]:
    """The command line of a project's process: the batch's options, then the protocol's words
    "--status-fd FD -o OUT --into FOLDER -- PATH" (the planned folder is one name below OUT;
    the tool creates it without following links), ending with this process."""
    out, folder = os.path.split(project.output)
    return [tool, "--die-with-parent", str(os.getpid()), *options,
            "--status-fd", str(status_fd), "-o", out, "--into", folder, "--", project.source]


@dataclass
class _Outcome:
    """What a project's process said, as it said it."""

    frames: int = 0
    damaged: int = 0
    skipped: bool = False
    error: str | None = None
    messages: list[str] = field(default_factory=list)
    dropped: int = 0
    last_line: str = ""
    listing: bytearray = field(default_factory=bytearray)

    def status(self, line: str) -> None:
        meaning = parse_status_line(line) or {"kind": None}
        kind = meaning["kind"]
        if kind == "frame" and meaning["written"]:
            self.frames += 1
        elif kind == "damaged":
            self.damaged += 1
        elif kind == "skipped":
            self.skipped = True
        elif kind == "error":
            self.error = meaning["message"]

    def stderr(self, line: str, forward: bool) -> None:
        if line.strip():
            self.last_line = line
        if line.startswith(f"{TOOL_NAME}: "):
            if len(self.messages) < MESSAGES_KEPT:
                self.messages.append(line)
            else:
                self.dropped += 1
        elif forward:  # --verbose: the trace and progress lines go to this worker's stderr
            print(line, file=sys.stderr, flush=True)


def _follow(process: subprocess.Popen[bytes], status: int, outcome: _Outcome, verbose: bool) -> None:
    """Reads the process's pipes until they close, line by line, into ``outcome``."""
    assert process.stderr is not None
    pending = {status: b"", process.stderr.fileno(): b""}
    if process.stdout is not None:
        pending[process.stdout.fileno()] = b""
    with selectors.DefaultSelector() as selector:
        for fd in pending:
            selector.register(fd, selectors.EVENT_READ)
        while pending:
            for key, _ in selector.select():
                fd = key.fd
                chunk = os.read(fd, 65536)
                if process.stdout is not None and fd == process.stdout.fileno():
                    outcome.listing += chunk[:LISTING_KEPT - len(outcome.listing)]
                    lines = []
                else:
                    lines = (pending[fd] + chunk).split(b"\n")
                    # The last piece waits for its newline; at the end it is a line if not empty.
                    pending[fd] = lines.pop()[:LINE_KEPT] if chunk else b""
                    if not chunk and lines and not lines[-1]:
                        lines.pop()
                for raw in lines:
                    text = raw[:LINE_KEPT].decode(errors="replace")
                    if fd == status:
                        outcome.status(text)
                    else:
                        outcome.stderr(text, verbose)
                if not chunk:
                    selector.unregister(fd)
                    del pending[fd]


def _failure_message(outcome: _Outcome, project: Project, returncode: int) -> str:
    """Why the project failed: the tool's status line, else its last stderr line
    "vorlen-dump: <path>: <message>", else how it ended."""
    if outcome.error is not None:
        return outcome.error
    last = outcome.last_line
    if last:
        for prefix in (f"{TOOL_NAME}: {project.source}: ", f"{TOOL_NAME}: "):
            if last.startswith(prefix):
                return last[len(prefix):]
        return last
    if returncode < 0:
        try:
            name = signal.Signals(-returncode).name
        except ValueError:
            name = f"signal {-returncode}"
        return f"{TOOL_NAME} was killed by {name}"
    return f"{TOOL_NAME} exited with status {returncode}"


def _remove_empty_folders(folder: str) -> None:
    """Removes ``folder`` and the folders in it that hold nothing, bottom up; files and links stay."""
    for root, _, _ in os.walk(folder, topdown=False):
        try:
            os.rmdir(root)
        except OSError:
            pass


def dump_project(project: Project, options: Sequence[str] = ()) -> ProjectResult:
    """Writes the project's pictures under its output folder with vorlen-dump, given the batch's
    ``options`` (command-line words, see ``options.option_words``), and counts the PNG files
    written and the damaged frames met. The tool ends with this process, also when it is
    killed. A failed project that had no folder before leaves none behind (only folders
    holding what it finished). Never raises: a failure is the result's error."""
    tool = find_dump_tool()
    if tool is None:
        return ProjectResult(project.path, project.output,
                             error=f"{TOOL_NAME} not found on this worker (install the vorlen wheel or set "
                                   f"{TOOL_ENV})")
    verbose, listing = "--verbose" in options, "--list" in options
    # The project's stdout is kept only for a listing; without one it prints nothing.
    extra = [] if verbose or listing or "--quiet" in options else ["--quiet"]
    existed = os.path.lexists(project.output)
    outcome = _Outcome()
    read_end, write_end = os.pipe()
    try:
        with subprocess.Popen(child_command(tool, [*options, *extra], write_end, project), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE if listing else subprocess.DEVNULL, stderr=subprocess.PIPE,
                              pass_fds=(write_end,)) as process:
            os.close(write_end)
            write_end = -1
            _follow(process, read_end, outcome, verbose)
        returncode = process.returncode
    except OSError as e:
        return ProjectResult(project.path, project.output, error=f"{TOOL_NAME}: {e}")
    finally:
        os.close(read_end)
        if write_end >= 0:
            os.close(write_end)
    error = None if returncode == 0 else _failure_message(outcome, project, returncode)
    if error is not None and not existed:
        _remove_empty_folders(project.output)
    return ProjectResult(project.path, project.output, frames=outcome.frames, damaged=outcome.damaged, error=error,
                         skipped=outcome.skipped, messages=tuple(outcome.messages), dropped=outcome.dropped,
                         listing=bytes(outcome.listing).decode(errors="replace"),
                         kept=error is not None and not existed and os.path.lexists(project.output))

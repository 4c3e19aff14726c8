"""The outcome of one project and of a whole batch, and their printed lines."""

from __future__ import annotations

from dataclasses import dataclass, field


@dataclass(frozen=True)
class ProjectResult:
    """What dumping one project gave: the PNG files written, the damaged frames met, whether it
    was skipped as unchanged and, when it failed, why and whether its folder kept what it
    finished; the tool's own lines (errors, damaged frames) as it printed them."""

    path: str
    output: str
    frames: int = 0
    error: str | None = None
    damaged: int = 0
    skipped: bool = False
    messages: tuple[str, ...] = ()
    """The tool's lines on stderr that name the project: damaged frames, the error."""
    dropped: int = 0
    """Such lines past the ones kept."""
    listing: str = ""
    """The project's records and listing (with ``--list``)."""
    kept: bool = False
    """A failed project's folder holds what it finished."""

    @property
    def ok(self) -> bool:
        return self.error is None

    def report_lines(self) -> list[str]:
        """What the batch prints as the project ends: the tool's lines, then the failure's cause
        when none of them said it."""
        lines = list(self.messages)
        if self.dropped:
            lines.append(f"vorlen-dump: {self.path}: {self.dropped} more lines not shown")
        if self.error is not None and not any(line.endswith(f": {self.error}") for line in self.messages):
            lines.append(f"vorlen-dump: {self.path}: {self.error}")
        return lines


@dataclass
class Summary:
    """The results of a batch, in the order of its projects."""

    results: list[ProjectResult] = field(default_factory=list)

    @property
    def total(self) -> int:
        return len(self.results)

    @property
    def done(self) -> int:
        return sum(result.ok for result in self.results)

    @property
    def frames(self) -> int:
        """PNG files written, by every project, including those a failed project wrote before it stopped."""
        return sum(result.frames for result in self.results)

    @property
    def damaged(self) -> int:
        """Damaged frames met by every project."""
        return sum(result.damaged for result in self.results)

    @property
    def skipped(self) -> int:
        """Projects skipped as unchanged since the run that wrote their folders."""
        return sum(result.skipped and result.ok for result in self.results)

    @property
    def failed(self) -> list[ProjectResult]:
        return [result for result in self.results if not result.ok]

    @property
    def exit_status(self) -> int:
        """1 when any project failed, else 0."""
        return 1 if self.failed else 0

    def lines(self) -> list[str]:
        """The closing report: the counts, then one line per failed project (saying so when its
        folder keeps what it finished)."""
        failed = self.failed
        skipped = f" ({self.skipped} unchanged, skipped)" if self.skipped else ""
        damaged = f", {self.damaged} damaged frames" if self.damaged else ""
        lines = [f"vorlen-dump: {self.done} of {self.total} projects done{skipped}, {self.frames} frames written"
                 f"{damaged}, {len(failed)} failed"]
        lines += [f"vorlen-dump: failed: {result.path}: {result.error}"
                  + (f" (what it finished is kept in {result.output})" if result.kept else "") for result in failed]
        return lines

    def __str__(self) -> str:
        return "\n".join(self.lines())

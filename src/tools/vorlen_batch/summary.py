"""The outcome of one project and of a whole batch, and their printed lines."""

from __future__ import annotations

from dataclasses import dataclass, field


@dataclass(frozen=True)
class ProjectResult:
    """What dumping one project gave: the PNG files written, the damaged frames met (each
    reported by the tool on stderr) and, when it failed, why."""

    path: str
    output: str
    frames: int = 0
    error: str | None = None
    damaged: int = 0

    @property
    def ok(self) -> bool:
        return self.error is None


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
    def failed(self) -> list[ProjectResult]:
        return [result for result in self.results if not result.ok]

    @property
    def exit_status(self) -> int:
        """1 when any project failed, else 0."""
        return 1 if self.failed else 0

    def lines(self) -> list[str]:
        """The closing report: the counts, then one line per failed project."""
        failed = self.failed
        damaged = f", {self.damaged} damaged frames" if self.damaged else ""
        lines = [f"vorlen-dump: {self.done} of {self.total} projects done, {self.frames} frames written{damaged}, "
                 f"{len(failed)} failed"]
        lines += [f"vorlen-dump: failed: {result.path}: {result.error}" for result in failed]
        return lines

    def __str__(self) -> str:
        return "\n".join(self.lines())

"""The options a batch passes to each project's vorlen-dump, from the tool's own option table.

The table (``vorlen-dump --describe-options``) names each option, its value, its help and
whether a batch passes it on; the tool itself checks the options given together when it plans
the batch. Here the table becomes the command line's arguments and the keyword arguments of
``export``: ``--sheet-only`` is ``sheet_only=True``, ``--clip NAME`` (repeatable) is
``clip=["A", "B"]``, ``--frames FIRST:LAST`` is ``frames="2:9"``.
"""

from __future__ import annotations

import argparse
from collections.abc import Iterable, Mapping
from dataclasses import dataclass
from typing import Any

from .tool import describe_options


@dataclass(frozen=True)
class BatchOption:
    """One option of the tool that a batch passes on to each project."""

    name: str
    """``--clip``"""
    value: str | None
    """The value's name (``NAME``); None for a flag."""
    help: str
    repeatable: bool

    @property
    def keyword(self) -> str:
        """The keyword argument of ``export``: ``sheet_only`` for ``--sheet-only``."""
        return self.name.removeprefix("--").replace("-", "_")


def batch_options(table: Mapping[str, Any] | None = None) -> list[BatchOption]:
    """The options of the tool's table (by default the installed tool's) that a batch passes on."""
    table = describe_options() if table is None else table
    return [BatchOption(option["name"], option.get("value"), option.get("help", ""), bool(option.get("repeatable")))
            for option in table["options"] if option.get("batch")]


def add_arguments(parser: argparse.ArgumentParser, options: Iterable[BatchOption]) -> None:
    """Adds the options to a command line, as the tool's --help describes them."""
    for option in options:
        help_text = option.help + (" (repeatable)" if option.repeatable else "")
        if option.value is None:
            parser.add_argument(option.name, dest=option.keyword, action="store_true", help=help_text)
        else:
            parser.add_argument(option.name, dest=option.keyword, metavar=option.value, help=help_text,
                                action="append" if option.repeatable else "store")


def option_words(choices: Mapping[str, Any], options: Iterable[BatchOption]) -> list[str]:
    """The command-line words of keyword choices, in the table's order: a flag's name when its
    value is true, ``--name=VALUE`` for a value (once per value of a repeatable option; None
    leaves it out). ``TypeError`` for a keyword that names no batch option of the tool and for
    a value of the wrong kind."""
    by_keyword = {option.keyword: option for option in options}
    if unknown := sorted(set(choices) - set(by_keyword)):
        raise TypeError(f"vorlen-dump has no batch option for {', '.join(unknown)} "
                        f"(it has: {', '.join(sorted(by_keyword))})")
    words = []
    for keyword, option in by_keyword.items():
        chosen = choices.get(keyword)
        if chosen is None or chosen is False:
            continue
        if option.value is None:
            if chosen is not True:
                raise TypeError(f"{keyword} is a flag: True or False, not {chosen!r}")
            words.append(option.name)
            continue
        values = [chosen] if isinstance(chosen, (str, int)) or not option.repeatable else list(chosen)
        for value in values:
            if not isinstance(value, (str, int)) or isinstance(value, bool):
                raise TypeError(f"{keyword} takes {'texts' if option.repeatable else 'a text'}, not {chosen!r}")
            words.append(f"{option.name}={value}")
    return words

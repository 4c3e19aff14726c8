"""python -m vorlen_batch [--scheduler ADDRESS | --workers N] [vorlen-dump's batch options] -o OUT PATH..."""

from __future__ import annotations

import argparse
import sys
from typing import NoReturn

from .export import MISSING_DASK, export
from .options import BatchOption, add_arguments, batch_options
from .tool import describe_options

PROG = "python -m vorlen_batch"


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        """A usage error: one line and a hint, as vorlen-dump gives it."""
        self.exit(2, f"{PROG}: {message}\nRun '{PROG} --help' for more information.\n")


def _positive(text: str) -> int:
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, not {value}")
    return value


def _parser(version: str, options: list[BatchOption]) -> argparse.ArgumentParser:
    parser = _Parser(
        prog=PROG, allow_abbrev=False,
        description="Writes the frames of many Vorlen projects as PNG files, one project per task on the "
                    "workers of a Dask cluster, each project into OUT/<project stem>/. The options after "
                    "--workers are vorlen-dump's, passed on to each project.",
        epilog="exit status: 0 when every project was written (or skipped as unchanged), 1 when any failed, "
               "2 on a usage error.")
    parser.add_argument("--version", action="version", version=f"vorlen_batch {version}")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="address of a running Dask scheduler, e.g. tcp://host:8786 (the paths must be "
                            "shared with its workers); default: start a local cluster")
    where.add_argument("--workers", metavar="N", type=_positive,
                       help="worker processes of the local cluster (default: the number of cores)")
    own = {"--version", "--scheduler", "--workers", "--output", "-o", "--help", "-h"}
    add_arguments(parser, [option for option in options if option.name not in own])
    parser.add_argument("-o", "--output", metavar="OUT", required=True, help="folder to write the pictures into")
    parser.add_argument("paths", metavar="PATH", nargs="+",
                        help="a project file, or a folder searched recursively for *.vorlen files")
    return parser


def main(argv: list[str] | None = None) -> int:
    try:
        table = describe_options()
    except (FileNotFoundError, RuntimeError, ValueError) as e:  # no vorlen-dump to ask for its options
        print(f"{PROG}: {e}", file=sys.stderr)
        return 1
    options = batch_options(table)
    args = _parser(table.get("version", "unknown"), options).parse_args(argv)
    choices = {option.keyword: getattr(args, option.keyword) for option in options if hasattr(args, option.keyword)}
    try:
        from distributed import Client
    except ImportError:
        print(f"{PROG}: {MISSING_DASK}", file=sys.stderr)
        return 1

    client = None
    if args.scheduler:
        try:
            client = Client(args.scheduler)
        except (OSError, TimeoutError) as e:
            print(f"{PROG}: cannot connect to the scheduler at {args.scheduler}: {e}", file=sys.stderr)
            return 1
    try:
        summary = export(args.paths, args.output, client, workers=args.workers,
                         progress=None if choices.get("quiet") else sys.stderr, errors=sys.stderr,
                         listings=sys.stdout, **choices)
    except ValueError as e:  # options the tool refuses together, or a malformed value
        print(f"{PROG}: {e}\nRun '{PROG} --help' for more information.", file=sys.stderr)
        return 2
    except (FileNotFoundError, RuntimeError) as e:  # no vorlen-dump to plan the batch with
        print(f"{PROG}: {e}", file=sys.stderr)
        return 1
    finally:
        if client is not None:
            client.close()
    for line in summary.lines():
        print(line, file=sys.stderr)
    return summary.exit_status


if __name__ == "__main__":
    sys.exit(main())

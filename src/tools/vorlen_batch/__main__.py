"""python -m vorlen_batch [--scheduler ADDRESS | --workers N] [--unique | --xsheet] [--sheet | --sheet-only]
-o OUT PATH..."""

from __future__ import annotations

import argparse
import sys

from .export import MISSING_DASK, export

PROG = "python -m vorlen_batch"


def _positive(text: str) -> int:
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, not {value}")
    return value


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Writes the frames of many Vorlen projects as PNG files, one project per task on the "
                    "workers of a Dask cluster, each project into OUT/<project stem>/.",
        epilog="exit status: 0 when every project was written, 1 when any failed, 2 on a usage error.")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="address of a running Dask scheduler, e.g. tcp://host:8786 (the paths must be "
                            "shared with its workers); default: start a local cluster")
    where.add_argument("--workers", metavar="N", type=_positive,
                       help="worker processes of the local cluster (default: the number of cores)")
    parser.add_argument("--strict", action="store_true",
                        help="a project with a damaged frame fails (damaged frames are counted either way)")
    pictures = parser.add_mutually_exclusive_group()
    pictures.add_argument("--unique", action="store_true",
                          help="write each stored frame that a clip shows once, with each clip's exposure sheets "
                               "(exposure.json, exposure.csv)")
    pictures.add_argument("--xsheet", action="store_true", help="write only the exposure sheets")
    sheets = parser.add_mutually_exclusive_group()
    sheets.add_argument("--sheet", action="store_true",
                        help="also write each clip's contact sheet, sheet_<clip>.png, in the project's folder")
    sheets.add_argument("--sheet-only", action="store_true", help="write only the contact sheets")
    parser.add_argument("-o", "--output", metavar="OUT", required=True, help="folder to write the pictures into")
    parser.add_argument("paths", metavar="PATH", nargs="+",
                        help="a project file, or a folder searched recursively for *.vorlen files")
    return parser


def main(argv: list[str] | None = None) -> int:
    args = _parser().parse_args(argv)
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
        summary = export(args.paths, args.output, client, workers=args.workers, progress=sys.stderr,
                         strict=args.strict, unique=args.unique, xsheet=args.xsheet,
                         sheet="only" if args.sheet_only else args.sheet)
    except ValueError as e:  # choices that exclude each other
        print(f"{PROG}: {e}", file=sys.stderr)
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

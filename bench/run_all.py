"""Runs the benchmarks (all, or those named) and prints one table of medians.

    python bench/run_all.py [--runs N] [--save FILE] [NAME ...]

Names: cache_layer memory_held get_frame open dump peak_rss batch exactness exposures contact_sheet on_demand unique budget."""

import argparse
import os
import importlib
import platform
import time

import common

BENCHMARKS = ("cache_layer", "memory_held", "get_frame", "open", "dump", "peak_rss", "batch", "exactness",
              "exposures", "contact_sheet", "on_demand", "unique", "budget")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=3, help="runs whose median is shown (default 3)")
    parser.add_argument("--save", help="also write the table to this file")
    parser.add_argument("names", nargs="*", metavar="NAME", help="benchmarks to run (default: all)")
    args = parser.parse_args()
    unknown = [n for n in args.names if n not in BENCHMARKS]
    if unknown:
        parser.error(f"unknown benchmark {unknown[0]!r}; names: {' '.join(BENCHMARKS)}")
    if args.runs < 1:
        parser.error("--runs needs at least 1")
    names = args.names or list(BENCHMARKS)
    common.quiet_native_stdout()

    started = time.perf_counter()
    title = (f"Vorlen benchmarks: median of {args.runs} run(s); ratios against floors measured in the same run;\n"
             f"page cache warm; frame memory new from the system for every frame, on huge pages where it is "
             f"written whole (see common.py)\n"
             f"{platform.node()}, {platform.machine()}, Python {platform.python_version()}, "
             f"{len(os.sched_getaffinity(0))} cores, build {os.path.relpath(common.BUILD, common.ROOT)} (Release), "
             f"{time.strftime('%Y-%m-%d %H:%M')}\n")
    rows = []
    for name in names:
        module = importlib.import_module(f"bench_{name}")
        began = time.perf_counter()
        rows += module.run(1 if name == "exactness" else args.runs)
        print(f"  {name}: {time.perf_counter() - began:.0f} s", flush=True)
        if args.save:  # what is done so far, should a later benchmark fail
            with open(args.save, "w") as f:
                f.write(common.format_table(rows, title) + "\n")
    table = common.format_table(rows, title)
    table += f"\n\n{time.perf_counter() - started:.0f} s in all"
    print()
    print(table)
    if args.save:
        with open(args.save, "w") as f:
            f.write(table + "\n")


if __name__ == "__main__":
    main()

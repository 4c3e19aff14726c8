"""VorlenLayer.exposures over 100,000 positions of layers that loop, ping-pong and
hold, against building a list of as many Python ints (list floor): the time of the
call over the floor's, and the microseconds it takes per thousand positions."""

import time

import common
import data
from common import ratio_row
from Vorlen import VorlenFile

POSITIONS = 100_000


def measure(manifest):
    spent = floor = 0.0
    calls = 0
    with VorlenFile(manifest["path"]) as f:
        for record in manifest["layers"]:
            layer = f[record["clip"]][record["layer"]]
            start = record["frame_offset"] - POSITIONS // 2
            begin = time.perf_counter()
            layer.exposures(start, start + POSITIONS)
            spent += time.perf_counter() - begin
            begin = time.perf_counter()
            list(range(start, start + POSITIONS))
            floor += time.perf_counter() - begin
            calls += 1
    return {"ratio": spent / floor, "us_per_thousand": spent / calls / (POSITIONS / 1000) * 1e6}


def run(runs):
    manifest = data.ensure("long")
    med, spread = common.median_runs(runs, lambda: measure(manifest))
    return [
        ratio_row("exposures", "long", "time / list floor", med["ratio"], spread["ratio"], 3.0),
        ratio_row("exposures", "long", "per 1000 positions", med["us_per_thousand"], spread["us_per_thousand"],
                  1000.0, unit=" us"),
    ]


if __name__ == "__main__":
    common.main_for(run, __doc__)

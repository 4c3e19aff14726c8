"""Memory that cached layers hold: the growth of the process's memory after
cache_layer of every layer, over the decoded size of the stored frames (stored
frames x width x height x 4). Measured in a fresh process each run. The anonymous
memory (RssAnon) is what the decoded frames hold; VmRSS also counts the pages of the
mapped file that decoding read."""

import common
import data
from common import MB, ratio_row

PROJECTS = ("line_art", "painted")
TARGETS = {"line_art": 0.3}


def measure(manifest):
    stored = sum(layer["stored"] for layer in manifest["layers"])
    decoded = stored * manifest["width"] * manifest["height"] * 4
    got = common.probe("held", manifest["path"])
    return {"anon": got["RssAnon"] / decoded, "rss": got["VmRSS"] / decoded, "peak": got["peak"] / decoded,
            "anon_mb": got["RssAnon"] / MB, "decoded_mb": decoded / MB}


def run(runs):
    rows = []
    for name in PROJECTS:
        manifest = data.ensure(name)
        med, spread = common.median_runs(runs, lambda: measure(manifest))
        detail = f"RssAnon +{med['anon_mb']:.0f} MB for {med['decoded_mb']:.0f} MB of decoded stored frames"
        rows.append(ratio_row("2 memory held", name, "RssAnon growth / decoded size", med["anon"], spread["anon"],
                              TARGETS.get(name), detail=detail))
        rows.append(ratio_row("2 memory held", name, "VmRSS growth / decoded size", med["rss"], spread["rss"],
                              detail=f"peak while caching {med['peak']:.3g}x"))
    return rows


if __name__ == "__main__":
    common.main_for(run, __doc__)

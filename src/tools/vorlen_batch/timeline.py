"""A clip's exposure sheet (``exposure.json``) as an OpenTimelineIO timeline for review tools.

One video track per layer, in the sheet's stored order: OpenTimelineIO draws later tracks
over earlier ones, so the clip's first stored layer is the bottom track. Each run of the
sheet becomes one clip of the run's length at the project's frame rate, whose
``ExternalReference`` is the absolute ``file://`` URL of the run's PNG; runs that show
nothing, and positions the sheet does not cover, become gaps. Each track's metadata holds
its layer's blend mode, opacity and flags under ``"vorlen"``, the timeline's metadata the
project's and the clip's records::

    from vorlen_batch.timeline import exposure_to_otio
    timeline = exposure_to_otio("out/Intro/exposure.json")

From the shell: ``python -m vorlen_batch.timeline exposure.json -o clip.otio``.
"""

from __future__ import annotations

import argparse
import copy
import json
import os
import pathlib
import sys
from collections.abc import Mapping
from typing import Any

import opentimelineio as otio

PROG = "python -m vorlen_batch.timeline"
SCHEMA = pathlib.Path(__file__).with_name("exposure.schema.json")
# Used when a sheet's frame rate is missing or not positive.
FALLBACK_RATE = 24.0


def _load(sheet: str | os.PathLike[str] | Mapping[str, Any], base: str | os.PathLike[str] | None):
    if isinstance(sheet, Mapping):
        return copy.deepcopy(dict(sheet)), pathlib.Path(base if base is not None else os.getcwd())
    path = pathlib.Path(sheet)
    with path.open(encoding="utf-8") as f:
        data = json.load(f)
    return data, pathlib.Path(base) if base is not None else path.parent


def _layer_metadata(layer: Mapping[str, Any]) -> dict[str, Any]:
    keys = ("name", "name_ascii", "folder", "index", "blend_mode", "opacity", "flags", "group", "frame_offset",
            "repeat_in", "repeat_out", "entries")
    return {key: copy.deepcopy(layer[key]) for key in keys}


def exposure_to_otio(sheet: str | os.PathLike[str] | Mapping[str, Any],
                     base: str | os.PathLike[str] | None = None) -> otio.schema.Timeline:
    """The timeline of an exposure sheet: a path to ``exposure.json`` or its parsed dict.

    Picture paths are the layer's ``folder`` and the run's ``file`` below `base`, by default
    the JSON file's folder (the current folder for a dict), made absolute ``file://`` URLs.
    Every track starts at the clip's first covered position and lasts until its last, so all
    tracks have the duration of the covered positions; the timeline's ``global_start_time``
    is that first position.
    """
    data, folder = _load(sheet, base)
    project, clip = data["project"], data["clip"]
    rate = project.get("frame_rate")
    if not isinstance(rate, (int, float)) or not rate > 0:
        rate = FALLBACK_RATE
    rate = float(rate)
    covered = clip.get("positions")
    first = covered["first"] if covered else 0
    end = covered["last"] + 1 if covered else 0

    timeline = otio.schema.Timeline(name=clip["name"],
                                    global_start_time=otio.opentime.RationalTime(first, rate))
    timeline.metadata["vorlen"] = {"project": copy.deepcopy(project), "clip": copy.deepcopy(clip)}
    for layer in data["layers"]:
        track = otio.schema.Track(name=layer["name"], kind=otio.schema.TrackKind.Video)
        track.metadata["vorlen"] = _layer_metadata(layer)
        at = first
        for run in layer["runs"]:
            if run["start"] > at:
                track.append(otio.schema.Gap(duration=otio.opentime.RationalTime(run["start"] - at, rate)))
            length = otio.opentime.RationalTime(run["length"], rate)
            file = run.get("file")
            if run["entry"] is None or file is None:
                track.append(otio.schema.Gap(duration=length))
            else:
                path = (folder / layer["folder"] / file).resolve()
                reference = otio.schema.ExternalReference(target_url=path.as_uri())
                item = otio.schema.Clip(name=file, media_reference=reference,
                                        source_range=otio.opentime.TimeRange(otio.opentime.RationalTime(0, rate),
                                                                              length))
                item.metadata["vorlen"] = {"start": run["start"], "entry": run["entry"],
                                           "file": f"{layer['folder']}/{file}"}
                track.append(item)
            at = run["start"] + run["length"]
        if end > at:
            track.append(otio.schema.Gap(duration=otio.opentime.RationalTime(end - at, rate)))
        timeline.tracks.append(track)
    return timeline


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Writes a clip's exposure sheet (exposure.json) as an OpenTimelineIO timeline: one track "
                    "per layer, one clip per run of one picture, gaps where a layer shows nothing.")
    parser.add_argument("sheet", metavar="exposure.json", help="the exposure sheet to read")
    parser.add_argument("-o", "--output", required=True, metavar="OUT.otio", help="the timeline file to write")
    parser.add_argument("--base", metavar="DIR",
                        help="folder the sheet's picture paths start from (default: the sheet's folder)")
    args = parser.parse_args(argv)
    try:
        timeline = exposure_to_otio(args.sheet, args.base)
        otio.adapters.write_to_file(timeline, args.output)
    except (OSError, ValueError, KeyError, TypeError) as error:
        print(f"{PROG}: {args.sheet}: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

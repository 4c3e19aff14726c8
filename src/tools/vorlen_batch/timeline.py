"""A clip's exposure sheet (``exposure.json``) as an OpenTimelineIO timeline for review tools.

One video track per layer, in the sheet's stored order: OpenTimelineIO draws later tracks
over earlier ones, so the clip's first stored layer is the bottom track. Each run of the
sheet becomes one clip of the run's length at the project's frame rate, whose
``ExternalReference`` names the run's PNG; runs that show nothing, and positions the sheet
does not cover, become gaps. A layer that is invisible or a lighttable is a disabled track.
Each track's metadata holds its layer's blend mode, opacity and flags under ``"vorlen"``, the
timeline's metadata the project's and the clip's records; the clip's marks inside the
covered positions are markers of the timeline's stack::

    from vorlen_batch.timeline import exposure_to_otio, write_timeline
    timeline = exposure_to_otio("out/Intro/exposure.json")
    write_timeline("out/Intro/exposure.json", "out/Intro/Intro.otio")

From the shell: ``python -m vorlen_batch.timeline exposure.json -o clip.otio``.
"""

from __future__ import annotations

import argparse
import copy
import json
import os
import sys
from collections.abc import Mapping
from typing import Any

import opentimelineio as otio

from .whole_file import write_whole

PROG = "python -m vorlen_batch.timeline"
# Used when a sheet's frame rate is missing or not positive.
FALLBACK_RATE = 24.0
# Layers with one of these flags are not part of the picture: their tracks are disabled.
DISABLING_FLAGS = ("invisible", "lighttable")


def _load(sheet: str | os.PathLike[str] | Mapping[str, Any], base: str | os.PathLike[str] | None):
    if isinstance(sheet, Mapping):
        return copy.deepcopy(dict(sheet)), os.fspath(base) if base is not None else os.getcwd()
    with open(sheet, encoding="utf-8") as f:
        data = json.load(f)
    return data, os.fspath(base) if base is not None else os.path.dirname(os.fspath(sheet))


def _text(value: Any) -> Any:
    """``value`` with the bytes of names that are not UTF-8 (which the sheet carries as Python's
    surrogate escapes, and an OpenTimelineIO file cannot hold) shown as U+FFFD, in every string
    of a record."""
    if isinstance(value, str):
        return value.encode("utf-8", "surrogateescape").decode("utf-8", "replace")
    if isinstance(value, Mapping):
        return {_text(key): _text(item) for key, item in value.items()}
    if isinstance(value, list):
        return [_text(item) for item in value]
    return value


def _layer_metadata(layer: Mapping[str, Any]) -> dict[str, Any]:
    keys = ("name", "name_ascii", "folder", "index", "blend_mode", "opacity", "flags", "group", "frame_offset",
            "repeat_in", "repeat_out", "entries")
    return {key: _text(layer[key]) for key in keys}


def media_url(picture: str, relative_to: str | None) -> str:
    """The reference to a picture file: its path relative to the folder ``relative_to`` when it
    lies in that folder or below, else its absolute path. OpenTimelineIO's tools (``otiotool
    --verify-media``, the bundle adapters) read a reference without a scheme as a path, a
    relative one from the current folder; a ``file://`` URL they cannot verify."""
    picture = os.path.realpath(picture)
    if relative_to is not None:
        folder = os.path.realpath(relative_to)
        if os.path.commonpath([picture, folder]) == folder:
            relative = os.path.relpath(picture, folder).replace(os.sep, "/")
            # A first name with a colon would read as a URL scheme.
            return _escaped(f"./{relative}" if ":" in relative.split("/", 1)[0] else relative)
    return _escaped(picture)


def _escaped(path: str) -> str:
    """The path as text an OpenTimelineIO file can hold: a path with bytes that are not UTF-8
    becomes a URL with those bytes percent-encoded (and "%" as "%25"), which URL readers decode
    back to the file's name; other paths stay as they are."""
    if not any(0xDC80 <= ord(c) <= 0xDCFF for c in path):
        return path
    return "".join(f"%{ord(c) - 0xDC00:02X}" if 0xDC80 <= ord(c) <= 0xDCFF else "%25" if c == "%" else c
                   for c in path)


def _markers(clip: Mapping[str, Any], first: int, end: int, rate: float) -> list[otio.schema.Marker]:
    """The clip's marks inside the covered positions [first, end), each one frame long, at its
    time in the stack (which starts at the first covered position)."""
    colors = {"in": otio.schema.MarkerColor.GREEN, "out": otio.schema.MarkerColor.RED}
    markers = []
    for which, color in colors.items():
        position = (clip.get("marks") or {}).get(which)
        if not isinstance(position, int) or not first <= position < end:
            continue
        marked = otio.opentime.TimeRange(otio.opentime.RationalTime(position - first, rate),
                                         otio.opentime.RationalTime(1, rate))
        marker = otio.schema.Marker(name=f"mark {which}", marked_range=marked, color=color)
        marker.metadata["vorlen"] = {"mark": which, "position": position}
        markers.append(marker)
    return markers


def _track(layer: Mapping[str, Any], folder: str, first: int, end: int, rate: float,
           relative_to: str | None) -> otio.schema.Track:
    flags = layer.get("flags") or {}
    track = otio.schema.Track(name=_text(layer["name"]), kind=otio.schema.TrackKind.Video)
    track.enabled = not any(flags.get(flag) for flag in DISABLING_FLAGS)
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
            url = media_url(os.path.join(folder, layer["folder"], file), relative_to)
            item = otio.schema.Clip(name=_text(file), media_reference=otio.schema.ExternalReference(target_url=url),
                                    source_range=otio.opentime.TimeRange(otio.opentime.RationalTime(0, rate), length))
            item.metadata["vorlen"] = {"start": run["start"], "entry": run["entry"],
                                       "file": _text(f"{layer['folder']}/{file}")}
            track.append(item)
        at = run["start"] + run["length"]
    if end > at:
        track.append(otio.schema.Gap(duration=otio.opentime.RationalTime(end - at, rate)))
    return track


def exposure_to_otio(sheet: str | os.PathLike[str] | Mapping[str, Any], base: str | os.PathLike[str] | None = None,
                     relative_to: str | os.PathLike[str] | None = None) -> otio.schema.Timeline:
    """The timeline of an exposure sheet: a path to ``exposure.json`` or its parsed dict.

    Picture paths are the layer's ``folder`` and the run's ``file`` below ``base``, by default
    the JSON file's folder (the current folder for a dict). With ``relative_to``, the folder
    the timeline will be written in, a picture in that folder or below is referenced by its
    path relative to it (so the folder can move as a whole); other pictures, and all without
    ``relative_to``, by their absolute path. Every track starts at the clip's first covered
    position and lasts until its last, so all tracks have the duration of the covered
    positions; the timeline's ``global_start_time`` is that first position.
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
    relative = os.fspath(relative_to) if relative_to is not None else None

    timeline = otio.schema.Timeline(name=_text(clip["name"]),
                                    global_start_time=otio.opentime.RationalTime(first, rate))
    timeline.metadata["vorlen"] = {"project": _text(project), "clip": _text(clip)}
    timeline.tracks.markers.extend(_markers(clip, first, end, rate))
    for layer in data["layers"]:
        timeline.tracks.append(_track(layer, folder, first, end, rate, relative))
    return timeline


def write_timeline(sheet: str | os.PathLike[str] | Mapping[str, Any], path: str | os.PathLike[str],
                   base: str | os.PathLike[str] | None = None) -> otio.schema.Timeline:
    """Writes the sheet's timeline to the ``.otio`` file ``path``, whole or not at all (a
    temporary beside it, renamed over it), its pictures referenced relative to the file's
    folder where they lie in it or below; returns the timeline. ``OSError`` when it cannot be
    written, with ``path`` left as it was."""
    timeline = exposure_to_otio(sheet, base, relative_to=_folder_of(path))
    _save(timeline, path)
    return timeline


def _folder_of(path: str | os.PathLike[str]) -> str:
    return os.path.dirname(os.path.abspath(path))


def _save(timeline: otio.schema.Timeline, path: str | os.PathLike[str]) -> None:
    write_whole(path, otio.adapters.write_to_string(timeline, "otio_json").encode("utf-8"))


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Writes a clip's exposure sheet (exposure.json) as an OpenTimelineIO timeline: one track "
                    "per layer, one clip per run of one picture, gaps where a layer shows nothing. Pictures in "
                    "the timeline's folder or below are referenced relative to it.")
    parser.add_argument("sheet", metavar="exposure.json", help="the exposure sheet to read")
    parser.add_argument("-o", "--output", required=True, metavar="OUT.otio", help="the timeline file to write")
    parser.add_argument("--base", metavar="DIR",
                        help="folder the sheet's picture paths start from (default: the sheet's folder)")
    args = parser.parse_args(argv)
    try:
        timeline = exposure_to_otio(args.sheet, args.base, relative_to=_folder_of(args.output))
    except (OSError, ValueError, KeyError, TypeError) as error:
        print(f"{PROG}: {args.sheet}: {error}", file=sys.stderr)
        return 1
    try:
        _save(timeline, args.output)
    except OSError as error:
        print(f"{PROG}: {args.output}: cannot write: {error.strerror or error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""The exposure sheet as an OpenTimelineIO timeline (vorlen_batch.timeline)."""

import json
import pathlib
import subprocess
import sys
import urllib.parse
import urllib.request

import opentimelineio as otio
import pytest

from Vorlen import VorlenFile
from conftest import dump_tool
from module.test_exposures import sheet_project, write_exposure_sheet

TOOLS = pathlib.Path(__file__).resolve().parents[3] / "src" / "tools"
if str(TOOLS) not in sys.path:
    sys.path.insert(0, str(TOOLS))

from vorlen_batch.timeline import exposure_to_otio  # noqa: E402


@pytest.fixture(params=["exposure_sheet", "vorlen-dump --unique"])
def sheet_dir(write, tmp_path, request):
    """A folder with exposure.json of the sheet project's clip and its pictures, made from
    VorlenClip.exposure_sheet or written by vorlen-dump --unique."""
    out = tmp_path / "out"
    path = write(sheet_project())
    if request.param == "exposure_sheet":
        out.mkdir()
        with VorlenFile(path, diagnostics="off") as f:
            write_exposure_sheet(f[0], out)
        return out
    result = subprocess.run([dump_tool(), "--unique", "--quiet", "-o", str(out), str(path)], capture_output=True,
                            text=True)
    assert result.returncode == 0, result.stderr
    return out / "dump_Scene"


def test_tracks_clips_and_gaps_follow_the_sheet(sheet_dir):
    sheet_path = sheet_dir / "exposure.json"
    sheet = json.loads(sheet_path.read_text())
    timeline = exposure_to_otio(sheet_path)
    rate = sheet["project"]["frame_rate"]
    first, last = sheet["clip"]["range"]["first"], sheet["clip"]["range"]["last"]
    assert timeline.global_start_time == otio.opentime.RationalTime(first, rate)
    assert timeline.metadata["vorlen"]["project"] == sheet["project"]
    assert [t.name for t in timeline.tracks] == [layer["name"] for layer in sheet["layers"]]
    for track, layer in zip(timeline.tracks, sheet["layers"]):
        assert track.kind == otio.schema.TrackKind.Video
        assert track.duration() == otio.opentime.RationalTime(last - first + 1, rate)
        for key in ("blend_mode", "opacity", "flags"):
            assert track.metadata["vorlen"][key] == layer[key]
        position = first
        for item in track:
            length = item.duration().to_frames()
            if isinstance(item, otio.schema.Clip):
                path = pathlib.Path(urllib.request.url2pathname(urllib.parse.urlparse(
                    item.media_reference.target_url).path))
                assert path.is_file() and path.parent.parent == sheet_dir.resolve()
                assert item.metadata["vorlen"]["start"] == position
            position += length
    # Ink shows nothing before its first entry at 0, where the clip's range starts at -3.
    assert isinstance(timeline.tracks[0][0], otio.schema.Gap) and timeline.tracks[0][0].duration().to_frames() == 3


def test_round_trip_and_command(sheet_dir, tmp_path):
    timeline = exposure_to_otio(sheet_dir / "exposure.json")
    text = otio.adapters.write_to_string(timeline)
    assert otio.adapters.read_from_string(text).is_equivalent_to(timeline)
    assert otio.adapters.write_to_string(otio.adapters.read_from_string(text)) == text

    out = tmp_path / "clip.otio"
    result = subprocess.run([sys.executable, "-m", "vorlen_batch.timeline", str(sheet_dir / "exposure.json"),
                             "-o", str(out)], capture_output=True, text=True, cwd=TOOLS)
    assert result.returncode == 0, result.stderr
    assert otio.adapters.read_from_file(str(out)).is_equivalent_to(timeline)

    missing = subprocess.run([sys.executable, "-m", "vorlen_batch.timeline", str(tmp_path / "none.json"), "-o",
                              str(out)], capture_output=True, text=True, cwd=TOOLS)
    assert missing.returncode == 1 and "none.json" in missing.stderr


def test_gaps_fill_runs_that_show_nothing():
    sheet = {"project": {"width": 4, "height": 3, "frame_rate": 12.0},
             "clip": {"name": "C", "index": 0, "marks": {"in": None, "out": None}, "range": {"first": 0, "last": 9},
                      "positions": {"first": 0, "last": 9, "count": 10}},
             "layers": [{"name": "L", "name_ascii": "L", "folder": "L", "index": 0,
                         "blend_mode": {"name": "Color", "code": 0}, "opacity": {"percent": 100, "raw": 255},
                         "flags": {k: False for k in ("invisible", "lighttable", "stencil", "locked",
                                                      "position_locked", "preserve_trans")},
                         "group": 0, "frame_offset": 2, "repeat_in": {"name": "NONE", "code": 0},
                         "repeat_out": {"name": "NONE", "code": 0}, "entries": 1,
                         "runs": [{"start": 0, "length": 2, "entry": None},
                                  {"start": 2, "length": 1, "entry": 0, "file": "L_e0000.png"},
                                  {"start": 3, "length": 7, "entry": None}]}]}
    track = exposure_to_otio(sheet, base="/pictures").tracks[0]
    assert [type(item).__name__ for item in track] == ["Gap", "Clip", "Gap"]
    assert [item.duration().to_frames() for item in track] == [2, 1, 7]
    assert track[1].media_reference.target_url == "file:///pictures/L/L_e0000.png"

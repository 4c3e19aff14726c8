"""The exposure sheet as an OpenTimelineIO timeline (vorlen_batch.timeline)."""

import json
import os
import pathlib
import resource
import shutil
import signal
import subprocess
import sys
import sysconfig
import urllib.parse

import opentimelineio as otio
import pytest

import vorlen_writer as vw
from Vorlen import VorlenFile
from conftest import dump_tool
from module.test_exposures import key, sheet_project, write_exposure_sheet

TOOLS = pathlib.Path(__file__).resolve().parents[3] / "src" / "tools"
if str(TOOLS) not in sys.path:
    sys.path.insert(0, str(TOOLS))

from vorlen_batch.timeline import exposure_to_otio, write_timeline  # noqa: E402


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
                # Without a folder to be relative to, the absolute path of the picture.
                path = pathlib.Path(item.media_reference.target_url)
                assert path.is_absolute() and path.is_file() and path.parent.parent == sheet_dir.resolve()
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
    assert otio.adapters.read_from_file(str(out)).is_equivalent_to(
        exposure_to_otio(sheet_dir / "exposure.json", relative_to=tmp_path))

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
    assert track[1].media_reference.target_url == "/pictures/L/L_e0000.png"


def otiotool():
    """OpenTimelineIO's own command-line tool, installed with the package beside this Python."""
    for candidate in (pathlib.Path(sysconfig.get_path("scripts")) / "otiotool", pathlib.Path(sys.executable).parent
                      / "otiotool", shutil.which("otiotool")):
        if candidate and pathlib.Path(candidate).is_file():
            return str(candidate)
    pytest.fail("otiotool is not installed (it comes with opentimelineio)")


def verify_media(otio_file):
    """otiotool --verify-media run from the .otio's folder: (media lines, the lines not found)."""
    result = subprocess.run([otiotool(), "-i", otio_file.name, "--verify-media"], capture_output=True, text=True,
                            cwd=otio_file.parent, check=True)
    media = [line.strip() for line in result.stdout.splitlines() if line.strip().startswith("MEDIA")]
    return media, [line for line in media if not line.startswith("MEDIA EXISTS: ")]


def marked_project():
    """Clip "Shot" marked 2 to 5: a visible layer, a lighttable and an invisible one."""
    layers = [vw.Layer(name, flags=flags, blend_mode=blend, opacity_raw=opacity,
                       frames=[key(k) for k in range(3)] + [vw.RepeatFrame(1, 2), vw.RepeatFrame(1, 0)])
              for name, flags, blend, opacity in (("Ink", 0, 0, 255), ("Rough", 0x02, 11, 128),
                                                  ("Guide", 0x01, 0, 64))]
    marks = [("MarkIn", "1"), ("MarkInPosition", "2"), ("MarkOut", "1"), ("MarkOutPosition", "5")]
    return vw.Project(width=4, height=3, info=[("FrameRate", "25.0")], clips=[vw.Clip("Shot", fields=marks,
                                                                                      layers=layers)])


# Where the .otio goes, relative to the batch's output folder, and whether its references move with it.
PLACES = {"beside the sheet": ("{project}/dump_{clip}/{clip}.otio", True),
          "above the pictures": ("{project}_{clip}.otio", True),
          "outside the output": ("../timelines/{project}_{clip}.otio", False)}


@pytest.mark.parametrize("place", PLACES)
def test_a_batch_written_elsewhere_verifies_and_moves(tmp_path, place):
    pattern, moves = PLACES[place]
    projects = tmp_path / "projects"
    projects.mkdir()
    marked_project().write(projects / "marked.vorlen")
    sheet_project().write(projects / "looped.vorlen")
    written = tmp_path / "written"
    out = written / "out"
    dump = subprocess.run([dump_tool(), "--unique", "--quiet", "-o", str(out), str(projects)], capture_output=True,
                          text=True)
    assert dump.returncode == 0, dump.stderr

    timelines = []
    for sheet in sorted(out.glob("*/dump_*/exposure.json")):
        clip = sheet.parent.name.removeprefix("dump_")
        target = out / pattern.format(project=sheet.parent.parent.name, clip=clip)
        target.parent.mkdir(parents=True, exist_ok=True)
        run = subprocess.run([sys.executable, "-m", "vorlen_batch.timeline", str(sheet), "-o", str(target)],
                             capture_output=True, text=True, cwd=TOOLS)
        assert run.returncode == 0 and run.stderr == "", run.stderr
        timelines.append(target.resolve().relative_to(written))
    assert len(timelines) == 2

    for otio_file in timelines:
        media, missing = verify_media(written / otio_file)
        assert media and missing == [], missing
        urls = [line.removeprefix("MEDIA EXISTS: ") for line in media]
        assert all(pathlib.PurePosixPath(url).is_absolute() != moves for url in urls), urls

    (written / "out").rename(tmp_path / "moved")  # the pictures and the timelines in them move
    for otio_file in timelines:
        moved = tmp_path / "moved" / otio_file.relative_to("out") if moves else written / otio_file
        if moves:
            assert verify_media(moved)[1] == []
        else:  # absolute references point where the pictures were
            assert verify_media(moved)[1] != []


def test_disabled_tracks_markers_and_modes_read_back(tmp_path, write):
    with VorlenFile(write(marked_project()), diagnostics="off") as f:
        out = tmp_path / "out"
        out.mkdir()
        sheet = write_exposure_sheet(f[0], out)
    written = write_timeline(out / "exposure.json", out / "Shot.otio")
    timeline = otio.adapters.read_from_file(str(out / "Shot.otio"))
    assert timeline.is_equivalent_to(written)
    assert [(t.name, t.enabled) for t in timeline.tracks] == [("Ink", True), ("Rough", False), ("Guide", False)]
    for track, layer in zip(timeline.tracks, sheet["layers"]):
        kept = track.metadata["vorlen"]
        assert (kept["flags"], kept["blend_mode"], kept["opacity"]) == (layer["flags"], layer["blend_mode"],
                                                                         layer["opacity"])
    assert [(t.metadata["vorlen"]["flags"]["lighttable"], t.metadata["vorlen"]["flags"]["invisible"])
            for t in timeline.tracks] == [(False, False), (True, False), (False, True)]
    first = sheet["clip"]["positions"]["first"]
    assert [(m.name, m.marked_range.start_time.to_frames() + first, m.marked_range.duration.to_frames(),
             m.metadata["vorlen"]) for m in timeline.tracks.markers] == [
        ("mark in", 2, 1, {"mark": "in", "position": 2}), ("mark out", 5, 1, {"mark": "out", "position": 5})]


@pytest.mark.parametrize("marks, covered, expected", [
    ({"in": 2, "out": 5}, (0, 9), [("mark in", 2), ("mark out", 5)]),
    ({"in": None, "out": 9}, (0, 9), [("mark out", 9)]),
    ({"in": -4, "out": 10}, (0, 9), []),  # outside the covered positions: kept in the clip's metadata only
    ({"in": 3, "out": 4}, None, []),
], ids=["both", "out only", "outside", "nothing covered"])
def test_markers_are_the_marks_inside_the_covered_positions(marks, covered, expected):
    positions = None if covered is None else {"first": covered[0], "last": covered[1],
                                              "count": covered[1] - covered[0] + 1}
    sheet = {"project": {"width": 4, "height": 3, "frame_rate": 12.0},
             "clip": {"name": "C", "index": 0, "marks": marks, "range": None, "positions": positions},
             "layers": []}
    timeline = exposure_to_otio(sheet)
    start = covered[0] if covered else 0
    assert [(m.name, m.marked_range.start_time.to_frames() + start) for m in timeline.tracks.markers] == expected
    assert timeline.metadata["vorlen"]["clip"]["marks"] == marks


def _limit_file_size():
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails with EFBIG instead
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))


@pytest.mark.parametrize("case", ["file size limit", "missing folder"])
def test_a_write_error_exits_1_and_leaves_the_old_file(sheet_dir, tmp_path, case):
    """A timeline that cannot be written whole (the disk full or a file size limit, here a
    4 KiB limit on a 90 KiB timeline) fails; the file there before stays as it was."""
    folder = tmp_path / "timelines"
    folder.mkdir()
    target = folder / "clip.otio" if case == "file size limit" else tmp_path / "none" / "clip.otio"
    if case == "file size limit":
        target.write_text("before")
    result = subprocess.run([sys.executable, "-m", "vorlen_batch.timeline", str(sheet_dir / "exposure.json"), "-o",
                             str(target)], capture_output=True, text=True, cwd=TOOLS,
                            preexec_fn=_limit_file_size if case == "file size limit" else None)
    assert result.returncode == 1
    assert result.stderr.startswith(f"python -m vorlen_batch.timeline: {target}: cannot write: ")
    assert len(result.stderr.splitlines()) == 1
    if case == "file size limit":
        assert "File too large" in result.stderr
        assert [p.name for p in folder.iterdir()] == ["clip.otio"] and target.read_text() == "before"
    else:
        assert not target.parent.exists()


def test_names_that_are_not_utf8_reach_their_files(tmp_path):
    """The sheet carries such names as Python's surrogate escapes: the timeline shows them with
    U+FFFD and references the file by a URL whose percent-escapes decode to its bytes."""
    folder = os.fsdecode(b"L\xff%")
    (tmp_path / folder).mkdir()
    (tmp_path / folder / "L_e0000.png").write_bytes(b"")
    sheet = {"project": {"width": 4, "height": 3, "frame_rate": 12.0},
             "clip": {"name": os.fsdecode(b"C\xfe"), "index": 0, "marks": {"in": None, "out": None}, "range": None,
                      "positions": {"first": 0, "last": 0, "count": 1}},
             "layers": [{"name": folder, "name_ascii": "L", "folder": folder, "index": 0,
                         "blend_mode": {"name": "Color", "code": 0}, "opacity": {"percent": 100, "raw": 255},
                         "flags": {}, "group": 0, "frame_offset": 0, "repeat_in": {"name": "NONE", "code": 0},
                         "repeat_out": {"name": "NONE", "code": 0}, "entries": 1,
                         "runs": [{"start": 0, "length": 1, "entry": 0, "file": "L_e0000.png"}]}]}
    write_timeline(sheet, tmp_path / "C.otio", base=tmp_path)
    timeline = otio.adapters.read_from_file(str(tmp_path / "C.otio"))
    assert (timeline.name, timeline.tracks[0].name) == ("C\ufffd", "L\ufffd%")
    url = timeline.tracks[0][0].media_reference.target_url
    assert url == "L%FF%25/L_e0000.png"
    assert (tmp_path / os.fsdecode(urllib.parse.unquote_to_bytes(url))).is_file()

"""vorlen-dump --sheet and --sheet-only: each clip's contact sheet as sheet_<clip>.png beside
the clip folders, the same picture VorlenClip.contact_sheet makes, alone or with the other
files, in batches (vorlen-dump's own and vorlen_batch's)."""

import numpy as np
import pytest
from PIL import Image

import vorlen_writer as vw
from Vorlen import VorlenFile
from module.test_exposures import H, W, key
from tools import entries
from tools.test_vorlen_dump import run
from tools.test_vorlen_dump_unique import dump_batch_with_tool, dump_with_tool, scene

__all__ = ["scene"]  # the fixture, used by name

MARGIN = 8
BACKGROUND = (48, 48, 48)


def read_png(path):
    with Image.open(path) as image:
        return np.asarray(image.convert("RGBA"))


def positions(clip, options):
    """[start, stop) of the sheet: the clip's frame range or, with --mark, its mark range,
    within --frames."""
    if "--mark" in options:
        start, stop = clip.mark_in_pos, clip.mark_out_pos + 1
    else:
        start, stop = clip.frame_range.start, clip.frame_range.stop
    if "--frames" in options:
        first, last = options[options.index("--frames") + 1].split(":")
        start = max(start, int(first)) if first else start
        stop = min(stop, int(last) + 1) if last else stop
    return start, stop


def dump_with_vorlen_batch(options, project, out):
    import vorlen_batch
    from vorlen_batch.__main__ import main

    if "--sheet" in options:  # the command line, passing the options on
        assert main(["--workers", "1", *options, "-o", str(out), str(project)]) == 0
    else:
        summary = vorlen_batch.export([project], out, workers=1, sheet="only")
        assert summary.exit_status == 0 and summary.frames == 2, summary
    return out / "scene"


RUNNERS = {"tool": dump_with_tool, "batch": dump_batch_with_tool, "vorlen_batch": dump_with_vorlen_batch}
BOTH = {"sheet_Scene.png": 0, "sheet_Marked.png": 1}

CASES = {
    # name: (options, the sheets by clip index, the other entries of the output folder)
    "alone": (["--sheet-only"], BOTH, []),
    "frames": (["--sheet-only", "--frames", "1:5"], BOTH, []),
    "open frames": (["--sheet-only", "--frames", "47:"], {"sheet_Scene.png": 0}, []),
    "clip and mark": (["--sheet-only", "--clip", "Marked", "--mark", "--frames", ":6"], {"sheet_Marked.png": 1}, []),
    "with the frames": (["--sheet", "--clip", "Marked"], {"sheet_Marked.png": 1}, ["dump_Marked"]),
    "with all frames": (["--sheet"], BOTH, ["dump_Scene", "dump_Marked"]),
    "with unique": (["--sheet", "--unique"], BOTH, ["dump_Scene", "dump_Marked"]),
    "with xsheet": (["--sheet", "--xsheet", "--mark"], BOTH, ["markin_markout_Scene", "markin_markout_Marked"]),
}


@pytest.mark.parametrize("case, runner", [(case, "tool") for case in CASES] +
                         [("alone", "batch"), ("with unique", "batch"), ("alone", "vorlen_batch"),
                          ("with all frames", "vorlen_batch")])
def test_sheet_is_the_clips_contact_sheet(scene, tmp_path, case, runner):
    options, sheets, others = CASES[case]
    out = RUNNERS[runner](options, scene, tmp_path / "out")
    assert entries(out) == sorted([*sheets, *others])
    with VorlenFile(scene, diagnostics="off") as f:
        for name, index in sheets.items():
            start, stop = positions(f[index], options)
            np.testing.assert_array_equal(read_png(out / name), f[index].contact_sheet(start, stop), err_msg=name)


def test_layer_selection_keeps_the_rows_chosen(scene, tmp_path):
    """Ink is the first row of Scene: in one band, the sheet of Ink alone is the top of the whole one."""
    result = run("--sheet-only", "--clip", "Scene", "--layer", "Ink", "--frames", "0:9", "-o", tmp_path, scene)
    assert result.returncode == 0, result.stderr
    assert "Writing out " + str(tmp_path / "sheet_Scene.png") in result.stdout
    alone = read_png(tmp_path / "sheet_Scene.png")
    with VorlenFile(scene, diagnostics="off") as f:
        whole = f[0].contact_sheet(0, 10)
    height = alone.shape[0]
    assert alone.shape[1] == whole.shape[1] and height < whole.shape[0]
    np.testing.assert_array_equal(alone[:height - MARGIN], whole[:height - MARGIN])
    assert (alone[height - MARGIN:, :, :3] == BACKGROUND).all()


def test_clip_names_become_distinct_safe_file_names(tmp_path):
    clips = [vw.Clip(name, layers=[vw.Layer("Ink", frames=[key(k)])]) for k, name in enumerate(["a/b", "a_b", ".."])]
    path = tmp_path / "names.vorlen"
    vw.Project(width=W, height=H, clips=clips).write(path)
    out = tmp_path / "out"
    result = run("--sheet-only", "--quiet", "-o", out, path)
    assert result.returncode == 0, result.stderr
    assert result.stdout == ""
    names = ["sheet_a_b.png", "sheet_a_b (2).png", "sheet_...png"]
    assert entries(out) == sorted(names)
    with VorlenFile(path, diagnostics="off") as f:
        for index, name in enumerate(names):
            np.testing.assert_array_equal(read_png(out / name), f[index].contact_sheet(), err_msg=name)


@pytest.mark.parametrize("options", [["--sheet-only", "--sheet"], ["--sheet-only", "--unique"],
                                     ["--sheet-only", "--xsheet"]])
def test_sheet_only_excludes_the_other_choices(scene, tmp_path, options):
    result = run(*options, "-o", tmp_path / "out", scene)
    assert result.returncode == 2 and "exclude each other" in result.stderr
    assert not (tmp_path / "out").exists()

"""vorlen-dump --json, --oca and --xdts: the listing lines agree with VorlenFile.to_dict()
and the shipped schema; the documents are the ones VorlenClip.write_oca() and write_xdts()
write, over the positions the options select, alone and in batches."""

import builtins
import json
import pathlib

import jsonschema
import pytest

import vorlen_writer as vw
from Vorlen import VorlenFile
from conftest import sample_project
from module.test_interchange import CASES, H, W, key, project as case_project, read_xdts
from module.test_listing import SCHEMA
from tools.test_vorlen_dump import damaged_project, run


def lines_of(result):
    return [json.loads(line) for line in result.stdout.splitlines()]


def test_json_lines_follow_the_paths_and_agree_with_to_dict(tmp_path):
    sample = tmp_path / "sample.vorlen"
    sample_project().write(sample)
    other = tmp_path / "other.vorlen"
    case_project("holds").write(other)
    folder = tmp_path / "folder"
    folder.mkdir()
    case_project("identical drawings").write(folder / "b.vorlen")
    case_project("holds").write(folder / "a.vorlen")
    result = run("--json", other, sample, folder)
    assert result.returncode == 0, result.stderr
    lines = lines_of(result)
    assert [line["path"] for line in lines] == [str(other), str(sample), str(folder / "a.vorlen"),
                                                 str(folder / "b.vorlen")]
    for line in lines:
        jsonschema.validate(line, SCHEMA)
        with VorlenFile(line["path"]) as f:
            assert line == f.to_dict()


FAILING = {
    "missing": (lambda p: None, "ValueError", "does not exist"),
    "not a project": (lambda p: p.write_bytes(b"not a project at all" * 10), "ValueError", "not a Vorlen project"),
    "wrong extension": (lambda p: p.write_bytes(b""), "ValueError", "vorlen"),
    "cut short": (lambda p: p.write_bytes(sample_project().to_bytes()[:1500]), None, ""),
}


@pytest.mark.parametrize("case", list(FAILING))
def test_a_failing_path_gives_its_line_and_the_run_goes_on(tmp_path, case):
    make, error_type, message = FAILING[case]
    bad = tmp_path / ("bad.txt" if case == "wrong extension" else "bad.vorlen")
    make(bad)
    good = tmp_path / "good.vorlen"
    sample_project().write(good)
    result = run("--json", bad, good)
    lines = lines_of(result)
    assert [line["path"] for line in lines] == [str(bad), str(good)]
    assert lines[1]["ok"] is True
    for line in lines:
        jsonschema.validate(line, SCHEMA)
    if lines[0]["ok"]:  # a file cut short may still hold whole records
        assert case == "cut short" and result.returncode == 0
        return
    assert result.returncode == 1
    error = lines[0]["error"]
    if error_type:
        assert error["type"] == error_type and message in error["message"]
        with pytest.raises(getattr(builtins, error_type)):
            VorlenFile(bad)
    else:
        with pytest.raises(Exception) as raised:
            VorlenFile(bad)
        assert type(raised.value).__name__ == error["type"]


def test_damaged_frames_do_not_fail_the_listing(tmp_path):
    result = run("--json", damaged_project(tmp_path / "damaged.vorlen"))
    assert result.returncode == 0 and lines_of(result)[0]["ok"] is True


OWNER_FILES = {".vorlen-dump.json", ".vorlen-dump.lock"}  # the tool's record and lock of the folder it writes


def files_below(folder):
    return {p.relative_to(folder): p.read_bytes() for p in folder.rglob("*") if p.is_file() and p.name not in OWNER_FILES}


@pytest.mark.parametrize("name", list(CASES))
def test_the_tool_writes_what_the_module_writes(tmp_path, name):
    path = tmp_path / "p.vorlen"
    case_project(name).write(path)
    result = run("--oca", "--xdts", "--quiet", "-o", tmp_path / "tool", path)
    assert result.returncode == 0, result.stderr
    with VorlenFile(path) as f:
        for clip in f.clips:
            clip.write_oca(tmp_path / "module")
            clip.write_xdts(tmp_path / "module")
    tool, module = files_below(tmp_path / "tool"), files_below(tmp_path / "module")
    assert tool.keys() == module.keys()
    for relative in tool:
        if relative.suffix in (".oca", ".xdts"):
            assert tool[relative] == module[relative], relative


def test_mark_frames_and_clip_select_the_positions(tmp_path):
    path = tmp_path / "p.vorlen"
    case_project("marks beyond the layers").write(path)
    for options, span in [([], (-6, 14)), (["--mark"], (-6, 14)), (["--frames", "0:3"], (0, 3)),
                          (["--mark", "--frames", "10:"], (10, 14))]:
        out = tmp_path / "_".join(options or ["all"])
        result = run("--oca", "--xdts", "-o", out, *options, path)
        assert result.returncode == 0, result.stderr
        assert f"Writing out {out}/C.oca/C.oca" in result.stdout.splitlines()
        doc = json.loads((out / "C.oca" / "C.oca").read_text(encoding="utf-8"))
        assert (doc["startTime"], doc["endTime"]) == span
        assert read_xdts(out / "C" / "C.xdts")["timeTables"][0]["duration"] == span[1] - span[0] + 1
    result = run("--oca", "--xdts", "--clip", "C", "--clip", "Nope", "-o", tmp_path / "none", path)
    assert result.returncode == 1 and 'clip "Nope" is not in the project' in result.stderr
    assert not (tmp_path / "none").exists()
    result = run("--oca", "--xdts", "--clip", "C", "--layer", "L1", "-o", tmp_path / "sel", path)
    assert result.returncode == 0, result.stderr
    doc = json.loads((tmp_path / "sel" / "C.oca" / "C.oca").read_text(encoding="utf-8"))
    assert [layer["name"] for layer in doc["layers"]] == ["L1"]
    assert sorted(p.name for p in (tmp_path / "sel" / "C.oca").iterdir()) == ["C.oca", "L1"]
    assert read_xdts(tmp_path / "sel" / "C" / "C.xdts")["timeTables"][0]["timeTableHeaders"][0]["names"] == ["L1"]


def test_clips_without_positions_get_no_document(tmp_path):
    """A clip that shows no selected position is passed over with a note; a run that
    writes no document at all fails."""
    clips = [vw.Clip("Empty", layers=[vw.Layer("L")]), vw.Clip("Full", layers=[vw.Layer("L", frames=[key(1)])])]
    path = tmp_path / "p.vorlen"
    vw.Project(width=W, height=H, clips=clips).write(path)
    result = run("--xdts", "-o", tmp_path / "out", path)
    assert result.returncode == 0 and 'clip "Empty" shows no selected position: no document for it' in result.stderr
    assert (tmp_path / "out" / "Full" / "Full.xdts").is_file() and not (tmp_path / "out" / "Empty").exists()
    result = run("--xdts", "--frames", "5:9", "-o", tmp_path / "none", path)
    assert result.returncode == 1 and "nothing written" in result.stderr


@pytest.mark.parametrize("strict", [False, True])
def test_damaged_frames_are_reported(tmp_path, strict):
    """The damaged frame is written as read_frame reads it, and reported; --strict fails."""
    path = damaged_project(tmp_path / "damaged.vorlen")
    result = run("--oca", *(["--strict"] if strict else []), "-o", tmp_path / "out", path)
    assert result.returncode == (1 if strict else 0), result.stderr
    assert '1 damaged frames, the first: clip "Intro", layer "Ink", position 1' in result.stderr


def test_hostile_names_stay_inside_out(tmp_path):
    names = ["..", "a/b", "\x01", "same", "same"]
    layers = [vw.Layer(n, name_ascii=n, frames=[key(i + 1)]) for i, n in enumerate(names)]
    path = tmp_path / "p.vorlen"
    vw.Project(width=W, height=H, clips=[vw.Clip(n, layers=layers) for n in names]).write(path)
    out = tmp_path / "a" / "out"
    result = run("--oca", "--xdts", "-o", out, path)
    assert result.returncode == 0, result.stderr
    assert set(tmp_path.rglob("*")) - set(out.rglob("*")) == {path, tmp_path / "a", out}
    assert sorted(p.name for p in out.iterdir() if p.suffix != ".oca" and p.name not in OWNER_FILES) == [
        "_", "__", "a_b", "same", "same (2)"]


def test_a_batch_gives_each_project_its_folder(tmp_path):
    for name in ("one", "two"):
        case_project("holds").write(tmp_path / f"{name}.vorlen")
    result = run("--oca", "--xdts", "--quiet", "-o", tmp_path / "out", tmp_path / "one.vorlen", tmp_path / "two.vorlen")
    assert result.returncode == 0, result.stderr
    for name in ("one", "two"):
        assert (tmp_path / "out" / name / "C.oca" / "C.oca").is_file()
        assert (tmp_path / "out" / name / "C" / "C.xdts").is_file()
    # The summary counts what was written: the documents and their drawings.
    counted = run("--oca", "--xdts", "-o", tmp_path / "again", tmp_path / "one.vorlen", tmp_path / "two.vorlen")
    written = sum(1 for path in (tmp_path / "again").rglob("*") if path.is_file() and path.suffix in (".png", ".oca", ".xdts"))
    assert f"{written} frames written, 0 failed" in counted.stderr

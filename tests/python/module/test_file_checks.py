"""Files that are no project at all, and project files changed on disk while open."""

import errno
import os
import random

import numpy as np
import pytest

import vorlen_writer as vw
from Vorlen import VorlenFile
from tools.test_vorlen_dump import run

NOT_A_PROJECT = "not a Vorlen project (no information header block)"
W, H = 8, 6
FRAMES = [vw.gradient(H, W, seed) for seed in range(2)]


def two_layer_project():
    layers = [vw.Layer(name=name, frames=[vw.DbodFrame(FRAMES[0]), vw.SrawFrame(FRAMES[1], block_size=4)])
              for name in ("A", "B")]
    return vw.Project(width=W, height=H, info=[("FrameRate", "25.0"), ("Author", "Ann Artist")],
                      clips=[vw.Clip(name="C", layers=layers)])


def no_project_cases():
    project = two_layer_project()
    data, info = project.to_bytes(), project.part("info")
    noise = random.Random(7).randbytes(100_000)
    heads = {n: data[:n] for n in (1, 16, 100, info.offset + 15, info.offset + info.length - 1)}
    return {"100 kB of random bytes": noise, **{f"first {n} bytes": head for n, head in heads.items()}}


@pytest.mark.parametrize("case", list(no_project_cases()))
def test_bytes_without_an_information_block_are_no_project(tmp_path, case):
    path = tmp_path / "x.vorlen"
    path.write_bytes(no_project_cases()[case])
    with pytest.raises(ValueError) as info:
        VorlenFile(path)
    assert str(info.value) == f"{path}: {NOT_A_PROJECT}"

    result = run("--list", path)
    assert result.returncode == 1 and result.stdout == ""
    assert result.stderr == f"vorlen-dump: {path}: {NOT_A_PROJECT}\n"


def test_a_project_cut_after_its_information_block_still_opens(tmp_path):
    project = two_layer_project()
    info = project.part("info")
    path = tmp_path / "x.vorlen"
    path.write_bytes(project.to_bytes()[:info.offset + info.length])
    f = VorlenFile(path)
    assert f.info.width == W and f.clips == []


@pytest.mark.parametrize("size", [0, 100, "half", "one byte more"])
def test_a_file_changed_in_place_is_detected_before_decoding(tmp_path, size):
    path = tmp_path / "x.vorlen"
    data = two_layer_project().to_bytes()
    path.write_bytes(data)
    f = VorlenFile(path)
    first, second = f.clips[0].layers
    with first:
        np.testing.assert_array_equal(first.get_frame(1), FRAMES[1])
    if size == "one byte more":
        with open(path, "ab") as out:
            out.write(b"\0")
    else:
        os.truncate(path, len(data) // 2 if size == "half" else size)

    for decode in (second.cache_layer, second.__enter__, first.cache_layer):
        with pytest.raises(OSError) as info:
            decode()
        assert info.value.errno == errno.ESTALE
        assert info.value.filename == str(path)
        assert "changed size since it was opened" in str(info.value)
    assert second.get_frame(0) is None
    f.close()


def test_a_file_replaced_by_rename_keeps_its_old_bytes(tmp_path):
    path = tmp_path / "x.vorlen"
    two_layer_project().write(path)
    f = VorlenFile(path)
    replacement = tmp_path / "new.vorlen"
    replacement.write_bytes(b"\0" * 10)
    os.replace(replacement, path)
    for layer in f.clips[0].layers:
        with layer:
            np.testing.assert_array_equal(layer.get_frame(0), FRAMES[0])
            np.testing.assert_array_equal(layer.get_frame(1), FRAMES[1])
    f.close()

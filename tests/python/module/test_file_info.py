import re

import pytest

from conftest import PARENT_GONE
from Vorlen import VorlenFile, VorlenFileInfo

# Every property in registration order, with its value in the sample project.
SAMPLE_VALUES = [
    ("width", 8),
    ("height", 6),
    ("fps", 25.0),
    ("pix_aspect_ratio", 1.5),
    ("field_order", True),
    ("start_frame", 18446744073709551615),
    ("uid", "Prj-UniqueID-0042"),
    ("shots", 2),
    ("drawings", 5),
    ("info", "an info text"),
    ("notes", ["first note", 'say "hi"']),
    ("author", "Ann Artist"),
    ("build", "4.2 (1234)"),
    ("host", "studio-pc"),
    ("os", "Linux"),
    ("date_creation", "2023-01-02 03:04:05"),
    ("date_lastchanged", "2024-05-06 07:08:09"),
    ("camera_width", 1920),
    ("camera_height", 1080),
    ("camera_field_order", False),
    ("camera_fps", 24.0),
    ("camera_pix_aspect_ratio", 1.0),
    ("camera_aa", True),
    ("camera_show43_border", True),
    ("camera_safearea", False),
    ("camera_safearea_borderout", 0.1),
    ("camera_safearea_borderin", 0.25),
    ("is_locked", True),
    ("is_protected", True),
    ("password", "hunter2"),  # the stored text; the record text shows a mask
    ("save_audio_deps", False),
    ("save_video_deps", True),
    ("save_history", ["2023-01-02", "2024-05-06"]),
    ("user_workduration", 3600.5),
    ("user_workchange", 42),
]

SAMPLE_TEXT = """File:
WxH: 8 x 6
FPS: 25
Pixel Aspect Ratio: 1.5
Field Order: true
Start Frame : 18446744073709551615
uuid: Prj-UniqueID-0042
Shots: 2
Drawings: 5
Info: an info text
Notes: ["first note", "say \\"hi\\""]
Author: Ann Artist
Build: 4.2 (1234) 
Host: studio-pc
OS: Linux
Created / Last Changed: 2023-01-02 03:04:05 / 2024-05-06 07:08:09

Camera:
WxH: 1920 x 1080
Field Order: false
FPS: 24
Pixel Aspect Ratio: 1
Anti Aliasing: true
Safe Area: false
Border in/out: 0.25 / 0.1

Meta:
Locked: true
Protected: true
Password: {mask}
Save Audio Dependencies: false
Save Video dependencies: true
History:
["2023-01-02", "2024-05-06"]
Work Duration: 3600.5
Work Change: 42
"""


def property_names():
    return [name for name, value in vars(VorlenFileInfo).items() if isinstance(value, property)]


def test_properties_in_order():
    assert property_names() == [name for name, _ in SAMPLE_VALUES]


@pytest.mark.parametrize("name, expected", SAMPLE_VALUES)
def test_values_and_types(sample, name, expected):
    value = getattr(sample.info, name)
    assert type(value) is type(expected)
    assert value == expected
    if isinstance(expected, list):
        assert all(type(entry) is str for entry in value)


def test_getter_signatures_declare_python_types():
    expected = {int: "int", float: "float", bool: "bool", str: "str", list: "list[str]"}
    for name, value in SAMPLE_VALUES:
        doc = getattr(VorlenFileInfo, name).fget.__doc__
        assert doc.strip().endswith(f"-> {expected[type(value)]}"), name


def test_str_is_the_record_text_with_the_password_masked(sample):
    text = str(sample.info)
    mask = re.search(r"^Password: (.*)$", text, re.M).group(1)
    assert mask == "********" and sample.info.password == "hunter2"
    assert text == SAMPLE_TEXT.format(mask=mask)
    assert "hunter2" not in text


def test_defaults_of_an_empty_project(empty_vorlen):
    f = VorlenFile(empty_vorlen)
    info = f.info
    assert info.notes == [] and info.save_history == []
    assert info.uid == "" and info.width == 0 and info.fps == 0.0 and info.is_locked is False
    assert info.password == ""
    assert repr(info) == "<VorlenFileInfo >"
    assert re.search(r"^Password: $", str(info), re.M)


def test_repr_shows_the_whole_identifier_token(sample):
    assert repr(sample.info) == "<VorlenFileInfo Prj-UniqueID-0042>"


def test_each_read_is_a_new_object_and_a_fresh_copy(sample):
    info = sample.info
    assert sample.info is not info
    assert sample.info.uid == info.uid
    notes = info.notes
    notes.append("extra")
    assert info.notes == ["first note", 'say "hi"']


@pytest.mark.parametrize("name, value", [("fps", 30.0), ("width", 5), ("notes", []), ("password", "")])
def test_assignment_raises_and_changes_nothing(sample, name, value):
    info = sample.info
    before = getattr(info, name)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        setattr(info, name, value)
    assert getattr(info, name) == before
    with pytest.raises(AttributeError):
        del info.width


def test_info_follows_its_file(sample_path, collect):
    f = VorlenFile(sample_path)
    info = f.info
    f.close()
    assert info.width == 8  # closing keeps the records
    del f
    collect()
    for read in (lambda: info.width, lambda: info.notes, lambda: str(info), lambda: repr(info)):
        with pytest.raises(ValueError, match=f"^{PARENT_GONE}$"):
            read()


def test_info_of_an_unreferenced_file_is_stale(sample_path):
    info = VorlenFile(sample_path).info
    with pytest.raises(ValueError, match=f"^{PARENT_GONE}$"):
        info.width


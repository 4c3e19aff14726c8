"""VorlenFile.to_dict(): every property of the records under its Python name, agreeing
with the properties themselves, in the shape the shipped listing schema describes."""

import json
import math
import pathlib

import jsonschema
import pytest

import vorlen_writer as vw
from Vorlen import VorlenClip, VorlenFile, VorlenFileInfo, VorlenLayer

SCHEMA = json.loads((pathlib.Path(__file__).parents[3] / "src" / "tools" / "vorlen_batch" / "listing.schema.json")
                    .read_text(encoding="utf-8"))


def properties(cls):
    return sorted(name for name, value in vars(cls).items() if isinstance(value, property))


def as_listed(name, value):
    """A property's value as the listing shows it."""
    if name == "password":
        return "********" if value else ""
    if name in ("blend_mode", "repeat_in_type", "repeat_out_type"):
        return value.name
    if name == "frame_range":
        return {"start": value.start, "stop": value.stop}
    if isinstance(value, float) and not math.isfinite(value):
        return None
    return value


# record: (class, how to reach the record and its listing from the file and its dict)
RECORDS = {
    "info": (VorlenFileInfo, lambda f, d: [(f.info, d["info"])]),
    "clip": (VorlenClip, lambda f, d: list(zip(f.clips, d["clips"]))),
    "layer": (VorlenLayer, lambda f, d: [(layer, listed) for clip, c in zip(f.clips, d["clips"])
                                         for layer, listed in zip(clip.layers, c["layers"])]),
}
EXTRA_KEYS = {"info": set(), "clip": {"layers"}, "layer": {"entries", "stored_frames"}}


@pytest.mark.parametrize("record", list(RECORDS))
def test_every_property_is_listed_with_its_value(sample, record):
    cls, pairs = RECORDS[record]
    listing = sample.to_dict()
    checked = pairs(sample, listing)
    assert checked
    for obj, listed in checked:
        assert set(listed) == set(properties(cls)) - {"layers"} | EXTRA_KEYS[record]
        for name in properties(cls):
            if name == "layers":
                continue
            assert listed[name] == as_listed(name, getattr(obj, name)), (record, name)


def test_the_listing_in_full(sample, sample_path):
    listing = sample.to_dict()
    jsonschema.validate(listing, SCHEMA)
    assert listing["path"] == str(sample_path) and listing["ok"] is True
    assert listing["info"]["password"] == "********" and sample.info.password == "hunter2"
    assert [c["name"] for c in listing["clips"]] == ["Intro", "Outro"]
    intro = listing["clips"][0]
    assert intro["frame_range"] == {"start": -2, "stop": 13}
    assert [(l["entries"], l["stored_frames"]) for l in intro["layers"]] == [(3, 3), (7, 4), (0, 0)]
    assert [(l["blend_mode"], l["repeat_out_type"]) for l in intro["layers"]] == [
        ("LIGHT", "HOLD"), ("???", "PINGPONG"), ("COLOR", "NONE")]
    # The same object after close: the records stay readable.
    sample.close()
    assert sample.to_dict() == listing


def test_an_empty_project_and_an_unset_password(empty_vorlen):
    with VorlenFile(empty_vorlen) as f:
        listing = f.to_dict()
    jsonschema.validate(listing, SCHEMA)
    assert listing["clips"] == [] and listing["info"]["password"] == ""


def test_clip_without_positions_and_odd_texts(write):
    layer = vw.Layer("Stift \u00fc \"\\\n", name_ascii="Stift", frames=[])
    clip = vw.Clip("Ta\tb", fields=[("MarkIn", "1"), ("MarkInPosition", "9"), ("MarkOut", "1"),
                                    ("MarkOutPosition", "3")], layers=[layer])
    with VorlenFile(write(vw.Project(width=2, height=2, clips=[clip]))) as f:
        listing = f.to_dict()
        assert listing["clips"][0]["frame_range"] == {"start": 0, "stop": 0} and len(f[0].frame_range) == 0
        assert listing["clips"][0]["name"] == f[0].name
        assert listing["clips"][0]["layers"][0]["name"] == f[0][0].name
    jsonschema.validate(listing, SCHEMA)


def test_error_lines_match_the_schema():
    line = {"path": "x.vorlen", "ok": False, "error": {"type": "ValueError", "message": "no"}}
    jsonschema.validate(line, SCHEMA)
    with pytest.raises(jsonschema.ValidationError):
        jsonschema.validate({"path": "x", "ok": False}, SCHEMA)

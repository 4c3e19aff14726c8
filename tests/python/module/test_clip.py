import pytest

from conftest import PARENT_GONE
from Vorlen import VorlenClip, VorlenFile, VorlenLayer

SAMPLE_VALUES = [
    ("name", "Intro"),
    ("dialog", "Hello there"),
    ("action", "Walks in"),
    ("note", "n1"),
    ("mark_in", True),
    ("mark_in_pos", -5),
    ("mark_out", False),
    ("mark_out_pos", 20),
    ("hidden", True),
    ("color_idx", 18446744073709551615),
]

SAMPLE_TEXT = (
    "Clip:\nName: Intro\nDialog: Hello there\nAction: Walks in\nNote: n1\nDialog Size : 1.5\nAction Size: 2\n"
    "Note Size: 0.5\nMark In: true\nMark In Position: -5\nMark Out: false\nMark Out Position: 20\n"
    "Hidden: true \nColor Index: 18446744073709551615\n"
)


def test_properties_in_order():
    names = [name for name, value in vars(VorlenClip).items() if isinstance(value, property)]
    assert names == [name for name, _ in SAMPLE_VALUES] + ["layers", "frame_range"]


@pytest.mark.parametrize("name, expected", SAMPLE_VALUES)
def test_values_and_types(sample, name, expected):
    value = getattr(sample[0], name)
    assert type(value) is type(expected) and value == expected


def test_defaults_of_a_clip_without_fields(sample):
    clip = sample[1]
    assert (clip.dialog, clip.mark_in, clip.mark_in_pos, clip.color_idx) == ("", False, 0, 0)


def test_str_and_repr(sample):
    assert str(sample[0]) == SAMPLE_TEXT
    assert repr(sample[0]) == '<VorlenClip "Intro" containing 3 layers>'
    assert repr(sample[1]) == '<VorlenClip "Outro" containing 1 layers>'


def test_metadata_survives_close(sample):
    clip = sample[0]
    sample.close()
    assert clip.name == "Intro" and str(clip) == SAMPLE_TEXT
    assert repr(clip) == '<VorlenClip "Intro" containing 3 layers>'


@pytest.mark.parametrize("name, value", [("name", "Other"), ("mark_in_pos", 1), ("layers", [])])
def test_assignment_raises_and_changes_nothing(sample, name, value):
    clip = sample[0]
    before = getattr(clip, name)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        setattr(clip, name, value)
    assert getattr(clip, name) == before


def test_layers_are_shared_objects_in_order(sample):
    clip = sample[0]
    layers = clip.layers
    assert all(type(layer) is VorlenLayer for layer in layers)
    assert [layer.name for layer in layers] == ["Ink", "Paint", "Empty"]
    assert clip.layers is not layers and all(a is b for a, b in zip(clip.layers, layers))
    assert all(clip[i] is layers[i] for i in range(3))
    assert all(a is b for a, b in zip(clip, layers))  # iteration stops at the IndexError
    assert list(clip) == layers
    assert sample.clips[0].layers[2] is layers[2]


@pytest.mark.parametrize("index, error, message", [
    (-1, IndexError, r"^Requested layer out of range\.$"),
    (-(2**31), IndexError, r"^Requested layer out of range\.$"),
    (3, IndexError, r"^Requested layer out of range\.$"),
    (2**31 - 1, IndexError, r"^Requested layer out of range\.$"),
    (2**31, TypeError, "incompatible function arguments"),
    (-(2**31) - 1, TypeError, "incompatible function arguments"),
    (0.0, TypeError, "incompatible function arguments"),
    ("0", TypeError, "incompatible function arguments"),
])
def test_layer_index_errors(sample, index, error, message):
    with pytest.raises(error, match=message):
        sample[0][index]


def test_layers_and_indexing_work_without_the_file(sample_path, collect):
    f = VorlenFile(sample_path)
    clip = f[0]
    layers = clip.layers
    del f
    collect()
    assert clip.layers == layers and clip[0] is layers[0] and list(clip) == layers
    for read in (lambda: clip.name, lambda: clip.color_idx, lambda: str(clip), lambda: repr(clip),
                 lambda: clip.layers[0].name):
        with pytest.raises(ValueError, match=f"^{PARENT_GONE}$"):
            read()


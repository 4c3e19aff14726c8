import pytest

import vorlen_writer as vw
from conftest import PARENT_GONE
from Vorlen import BlendMode, RepeatMode, VorlenFile, VorlenLayer

# Every property in registration order, with its value in the layers Ink and Paint
# of the sample project.
SAMPLE_VALUES = [
    ("name", "Ink", "Paint"),
    ("name_ascii", "Ink", "Paint-a"),
    ("first_frame_num", 7, 0),
    ("frame_offset", 10, -2),
    ("frames_amount", 3, 7),
    ("blend_mode", BlendMode.LIGHT, BlendMode(40)),
    ("repeat_in_type", RepeatMode.NONE, RepeatMode.REPEAT),
    ("repeat_out_type", RepeatMode.HOLD, RepeatMode.PINGPONG),
    ("group_id", 3, 0),
    ("opacity", 50.0, 100.0),
    ("invisible", True, False),
    ("lighttable", False, False),
    ("stencil", True, False),
    ("locked", True, False),
    ("position_locked", False, False),
    ("preserve_trans", True, False),
]

INK_TEXT = (
    "Layer:\nName: Ink\nFrame Offset: 10\nFrames in Layer: 3\nRepeat In / Repeat Out: NONE / HOLD\nGroup: 3\n\n"
    "Opacity: 50%\nBlend Mode: Light\n\nLayer Flags:\nInvisible: true\nLighttable: false\nStencil Mode: true\n"
    "Locked: true\nPosition Locked: false\nPreserve Transparency: true\n"
)


def test_properties_in_order():
    names = [name for name, value in vars(VorlenLayer).items() if isinstance(value, property)]
    assert names == [row[0] for row in SAMPLE_VALUES]


@pytest.mark.parametrize("name, ink, paint", SAMPLE_VALUES)
def test_values_and_types(sample, name, ink, paint):
    for layer, expected in ((sample[0][0], ink), (sample[0][1], paint)):
        value = getattr(layer, name)
        assert type(value) is type(expected) and value == expected


def test_blend_code_without_a_member(sample):
    blend = sample[0][1].blend_mode
    assert type(blend) is BlendMode and blend.value == 40 and blend.name == "???"


def test_repeat_code_without_a_member(write):
    f = VorlenFile(write(vw.Project(clips=[vw.Clip(layers=[vw.Layer(repeat_in=7, repeat_out=255)])])))
    layer = f[0][0]
    assert (layer.repeat_in_type.value, layer.repeat_out_type.value) == (7, 255)
    assert layer.repeat_in_type.name == "???"
    assert "Repeat In / Repeat Out: NONE / NONE\n" in str(layer)


def test_str_and_repr(sample):
    ink = sample[0][0]
    assert str(ink) == INK_TEXT
    assert repr(ink) == '<VorlenLayer "Ink" containing 3 frames>'
    assert repr(sample[0][2]) == '<VorlenLayer "Empty" containing 0 frames>'
    assert repr(sample[1][0]) == '<VorlenLayer "Tinte \u00fc" containing 1 frames>'
    assert sample[1][0].name_ascii == "Tinte"


def test_names_that_are_not_utf8(write):
    f = VorlenFile(write(vw.Project(clips=[vw.Clip(layers=[vw.Layer(b"\xff\xfeA", name_ascii="Ok")])])))
    layer = f[0][0]
    assert layer.name_ascii == "Ok"
    for read in (lambda: layer.name, lambda: repr(layer), lambda: str(layer)):
        with pytest.raises(UnicodeDecodeError):
            read()


@pytest.mark.parametrize("name, value", [("name", "x"), ("opacity", 1.0), ("blend_mode", BlendMode.ADD)])
def test_assignment_raises_and_changes_nothing(sample, name, value):
    layer = sample[0][0]
    before = getattr(layer, name)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        setattr(layer, name, value)
    assert getattr(layer, name) == before


def test_every_member_checks_the_parent(sample_path, collect):
    f = VorlenFile(sample_path)
    layer = f[0][0]
    del f
    collect()
    members = [lambda n=row[0]: getattr(layer, n) for row in SAMPLE_VALUES] + [
        lambda: str(layer), lambda: repr(layer), layer.cache_layer, layer.release_layer,
        lambda: layer.get_frame(0), lambda: layer[10], layer.__enter__, lambda: layer.__exit__(None, None, None),
    ]
    for member in members:
        with pytest.raises(ValueError, match=f"^{PARENT_GONE}$"):
            member()

import pickle

import pytest

import Vorlen
from Vorlen import BlendMode, RepeatMode

BLEND_NAMES = [
    "COLOR", "BEHIND", "ERASE", "SHADE", "LIGHT", "COLORIZE", "TINT", "SATURATE2", "VALUE", "ADD", "SUB",
    "MULTIPLY", "SCREEN", "REPLACE", "SUBSTITUTE", "DIFFERENCE", "DIVIDE", "OVERLAY", "OVERLAY2", "DODGE", "BURN",
    "HARDLIGHT", "SOFTLIGHT", "GRAINEXTRACT", "GRAINMERGE", "SUBTRACT", "DARKENONLY", "LIGHTENONLY", "ALPHADIFF",
]
REPEAT_NAMES = ["NONE", "REPEAT", "PINGPONG", "HOLD"]


@pytest.mark.parametrize("enum, names", [(BlendMode, BLEND_NAMES), (RepeatMode, REPEAT_NAMES)])
def test_members_in_order_with_their_codes(enum, names):
    assert list(enum.__members__) == names
    for value, name in enumerate(names):
        member = getattr(enum, name)
        assert member.value == value and int(member) == value and member.__index__() == value
        assert member.name == name
        assert enum(value) == member
        assert hash(member) == hash(value)
        assert pickle.loads(pickle.dumps(member)) == member
        assert member.__doc__ == enum.__doc__  # members carry no docstring of their own
    assert "Members:" in enum.__doc__


def test_distinct_members_and_named_values():
    assert BlendMode.LIGHT.value == 4 and BlendMode.HARDLIGHT.value == 21
    assert BlendMode.SUB.value == 10 and BlendMode.SUBTRACT.value == 25
    assert BlendMode.ADD.value == 9 and RepeatMode.PINGPONG.value == 2
    assert int(BlendMode.ALPHADIFF) == 28


def test_equality_never_crosses_types():
    assert BlendMode(0) == BlendMode.COLOR
    assert not (BlendMode.COLOR == 0) and BlendMode.COLOR != 0
    assert not (BlendMode.COLOR == RepeatMode.NONE)
    assert BlendMode.COLOR != RepeatMode.NONE


def test_repr_and_str():
    assert repr(RepeatMode.HOLD) == "<RepeatMode.HOLD: 3>"
    assert str(RepeatMode.HOLD) == "RepeatMode.HOLD"
    assert repr(BlendMode.HARDLIGHT) == "<BlendMode.HARDLIGHT: 21>"


@pytest.mark.parametrize("value", [99, 40, -1, 2**31 - 1, -(2**31)])
def test_values_without_a_member(value):
    member = BlendMode(value)
    assert member.value == value
    assert member.name == "???"


@pytest.mark.parametrize("value", [2**31, -(2**31) - 1, 1.0, "1"])
def test_constructor_refuses_values_outside_int32(value):
    with pytest.raises(TypeError):
        BlendMode(value)


def test_no_arithmetic_or_ordering():
    with pytest.raises(TypeError):
        BlendMode.ADD + 1
    with pytest.raises(TypeError):
        BlendMode.ADD | BlendMode.SUB
    with pytest.raises(TypeError):
        BlendMode.ADD < BlendMode.SUB


def test_members_are_not_module_attributes():
    for name in ("COLOR", "NONE", "HOLD", "ALPHADIFF"):
        assert not hasattr(Vorlen, name)

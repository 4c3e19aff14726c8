"""Every class of the module, and every property and method the module defines on its classes,
explains itself in help(): a docstring with text beyond the signature."""

import re

import pytest

import Vorlen

SIGNATURE = re.compile(r"^(\d+\. )?\w*\(.*\) -> .*$|^Overloaded function\.$")
CLASSES = ["BlendMode", "RepeatMode", "VorlenFile", "VorlenFileInfo", "VorlenClip", "VorlenLayer"]


def text_of(doc):
    """A docstring without the signature lines that pybind11 puts first ("name(self: ...) -> str")."""
    lines = [line for line in (doc or "").splitlines() if not SIGNATURE.match(line.strip())]
    return "\n".join(lines).strip()


def own_members(cls):
    for name, value in vars(cls).items():
        if name == "_pybind11_conduit_v1_":  # the binding library's own hook
            continue
        if isinstance(value, property):
            yield name, value.__doc__
        elif callable(value) and type(value).__name__ == "instancemethod":
            yield name, value.__doc__


@pytest.mark.parametrize("name", CLASSES)
def test_classes_are_documented(name):
    doc = getattr(Vorlen, name).__doc__
    assert text_of(doc.split("Members:")[0]), name


@pytest.mark.parametrize("name", CLASSES[2:])
def test_properties_and_methods_are_documented(name):
    cls = getattr(Vorlen, name)
    members = dict(own_members(cls))
    assert "__repr__" in members
    undocumented = [member for member, doc in members.items() if not text_of(doc)]
    assert undocumented == []

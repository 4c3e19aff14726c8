"""VorlenClip.frame_range: the timeline positions a clip shows."""

import pytest

import vorlen_writer as vw
from conftest import PARENT_GONE
from Vorlen import VorlenFile


def layer(offset, frames):
    return vw.Layer(frame_offset=offset, frames=[vw.DbodFrame(vw.solid(3, 4, (k, 0, 0, 255))) for k in range(frames)])


def marks(mark_in=None, mark_out=None):
    """Clip fields: a mark given as a position is set; one given as None is not, and keeps a
    position that must not count."""
    return [("MarkIn", str(int(mark_in is not None))), ("MarkInPosition", str(-40 if mark_in is None else mark_in)),
            ("MarkOut", str(int(mark_out is not None))), ("MarkOutPosition", str(40 if mark_out is None else mark_out))]


CASES = [
    ("both marks", marks(-5, 20), [layer(10, 3)], range(-5, 21)),
    ("both marks at one position", marks(0, 0), [layer(10, 3)], range(0, 1)),
    ("marks beyond the layers", marks(-100, 100), [layer(0, 2)], range(-100, 101)),
    ("marks reversed", marks(8, 2), [layer(10, 3)], range(0)),
    ("mark-in only: the layers", marks(-5, None), [layer(10, 3)], range(10, 13)),
    ("mark-out only: the layers", marks(None, 20), [layer(10, 3)], range(10, 13)),
    ("no marks: from the first to the last layer frame", marks(), [layer(10, 3), layer(2, 2), layer(30, 1)],
     range(2, 31)),
    ("negative offsets", marks(), [layer(-7, 3), layer(-3, 1)], range(-7, -2)),
    ("layers without frames take no part", marks(), [layer(50, 0), layer(4, 2), layer(-50, 0)], range(4, 6)),
    ("only layers without frames", marks(), [layer(5, 0)], range(0)),
]


@pytest.mark.parametrize("fields, layers, expected", [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_frame_range(write, fields, layers, expected):
    f = VorlenFile(write(vw.Project(clips=[vw.Clip(fields=fields, layers=layers)])))
    shown = f[0].frame_range
    assert type(shown) is range and shown == expected


def test_sample_clips(sample):
    # Intro has a mark-in but no mark-out: its layers Ink (10 to 12) and Paint (-2 to 4) decide.
    assert [clip.frame_range for clip in sample.clips] == [range(-2, 13), range(0, 1)]


def test_read_only_and_parent_check(write, collect):
    f = VorlenFile(write(vw.Project(clips=[vw.Clip(layers=[layer(0, 1)])])))
    clip = f[0]
    with pytest.raises(TypeError):
        clip.frame_range = range(3)
    assert clip.frame_range == range(0, 1)
    del f
    collect()
    with pytest.raises(ValueError, match=f"^{PARENT_GONE}$"):
        clip.frame_range

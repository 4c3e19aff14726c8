"""Shared fixtures: project files written with the synthetic writer, and the sample
project most tests read."""

import gc
import os
import pathlib
import shutil
import sysconfig

import numpy as np
import pytest

import Vorlen
import vorlen_writer as vw

PARENT_GONE = "Parent Vorlen File object not valid anymore."

# The sample project: 8 x 6 pixels, so that SRAW frames of 4-pixel blocks have a
# grid of 2 x 2 blocks whose bottom row is cut to 2 rows.
WIDTH, HEIGHT = 8, 6

SAMPLE_INFO = [
    ("FrameRate", "25.0"),
    ("PixelAspectRatio", "1.5"),
    ("FieldOrder", "1"),
    ("StartFrame", "-1"),
    "Prj-UniqueID-0042",
    ("Shots", "2"),
    ("Drawings", "5"),
    ("Info", "an info text"),
    "Notes", "first note", 'say "hi"',
    ("Author", "Ann Artist"),
    ("Build", "4.2 (1234)"),
    ("Host", "studio-pc"),
    ("OS", "Linux"),
    ("CreationDate", "2023-01-02 03:04:05"),
    ("LastChangeDate", "2024-05-06 07:08:09"),
    ("Camera.Width", "1920"),
    ("Camera.Height", "1080"),
    ("Camera.FieldOrder", "0"),
    ("Camera.FrameRate", "24.0"),
    ("Camera.PixelAspectRatio", "1.0"),
    ("Camera.Antialiasing", "1"),
    ("Camera.Show43Border", "1"),
    ("Camera.SafeArea", "0"),
    ("Camera.SafeArea.BorderOut", "0.1"),
    ("Camera.SafeArea.BorderIn", "0.25"),
    ("Locked", "1"),
    ("Protected", "1"),
    ("Password", "hunter2"),
    ("SaveAudioDependencies", "0"),
    ("SaveVideoDependencies", "1"),
    "SaveHistory", "2", "2023-01-02", "2024-05-06",
    ("UserWorkDuration", "3600.5"),
    ("UserWorkChange", "42"),
]

SAMPLE_CLIP_FIELDS = [
    ("Dialog", "Hello there"),
    ("Action", "Walks in"),
    ("Note", "n1"),
    ("DialogSize", "1.5"),
    ("ActionSize", "2.0"),
    ("NoteSize", "0.5"),
    ("MarkIn", "1"),
    ("MarkInPosition", "-5"),
    ("MarkOut", "0"),
    ("MarkOutPosition", "20"),
    ("Hidden", "1"),
    ("ColorIdx", "-1"),
]


def sample_project():
    """Clip "Intro": layers Ink (3 DBOD frames, HOLD after), Paint (SRAW frames with a
    cross-frame block reference, a loop run and a hold, blend code 40) and Empty (no
    frames). Clip "Outro": one layer with a non-ASCII name and one DBOD frame."""
    ink = vw.Layer(
        "Ink", first_frame_num=7, frame_offset=10, opacity_raw=128, flags=0x55, repeat_in=0, repeat_out=3,
        group_id=3, blend_mode=4,
        frames=[vw.DbodFrame(vw.gradient(HEIGHT, WIDTH, seed)) for seed in range(3)],
    )
    paint = vw.Layer(
        "Paint", name_ascii="Paint-a", frame_offset=-2, opacity_raw=255, flags=0x88, repeat_in=1, repeat_out=2,
        blend_mode=40,
        frames=[
            vw.SrawFrame(vw.gradient(HEIGHT, WIDTH, 10), block_size=4),
            vw.SrawFrame(vw.gradient(HEIGHT, WIDTH, 11), block_size=4, references={1: (1, 1), 3: (0, 2)}),
            vw.DbodFrame(vw.solid(HEIGHT, WIDTH, (1, 2, 3, 4))),
            vw.RepeatFrame(mode=1, count=2),
            vw.RepeatFrame(mode=1, count=1),
            vw.SrawFrame(vw.gradient(HEIGHT, WIDTH, 12), block_size=4, references={0: (2, 0), 3: (3, 2)}),
            vw.RepeatFrame(mode=1, count=0),
        ],
    )
    empty = vw.Layer("Empty", opacity_raw=0)
    outro = vw.Layer("Tinte \u00fc", name_ascii="Tinte", frames=[vw.DbodFrame(vw.solid(HEIGHT, WIDTH, (9, 8, 7, 6)))])
    return vw.Project(
        width=WIDTH, height=HEIGHT, info=SAMPLE_INFO,
        clips=[
            vw.Clip("Intro", fields=SAMPLE_CLIP_FIELDS, layers=[ink, paint, empty]),
            vw.Clip("Outro", layers=[outro]),
        ],
    )


@pytest.fixture
def write(tmp_path):
    """write(project, name="project.vorlen") -> path of the written file."""

    def write(project, name="project.vorlen"):
        path = tmp_path / name
        project.write(path)
        return path

    return write


@pytest.fixture(scope="session")
def sample_project_def():
    return sample_project()


@pytest.fixture
def sample_path(write, sample_project_def):
    return write(sample_project_def)


@pytest.fixture
def sample(sample_path):
    f = Vorlen.VorlenFile(sample_path)
    yield f
    f.close()


# An empty project: every record block is there but holds no text, and no clip follows.
EMPTY_PROJECT = (vw.PASSED_BLOCK + vw.header_block(vw.header_text([])) + vw.PASSED_BLOCK
                 + vw.header_block(vw.header_text([])) + vw.image_block(b"") + vw.PASSED_BLOCK * 4
                 + vw.header_block(vw.header_text([])))


@pytest.fixture
def empty_vorlen(tmp_path):
    """An empty project: default records, no clips."""
    path = tmp_path / "x.vorlen"
    path.write_bytes(EMPTY_PROJECT)
    return path


@pytest.fixture
def collect():
    """collect(): a full garbage collection, so a dropped VorlenFile is gone for sure."""

    def collect():
        gc.collect()

    return collect


def frames_equal(actual, expected):
    return actual is not None and actual.shape == expected.shape and np.array_equal(actual, expected)


def dump_tool():
    """The vorlen-dump to test: $VORLEN_DUMP, else the one on PATH or beside this Python."""
    candidates = [os.environ.get("VORLEN_DUMP"), shutil.which("vorlen-dump"),
                  str(pathlib.Path(sysconfig.get_path("scripts")) / "vorlen-dump")]
    for candidate in candidates:
        if candidate and pathlib.Path(candidate).is_file():
            return str(pathlib.Path(candidate).resolve())
    pytest.skip("vorlen-dump is not built")

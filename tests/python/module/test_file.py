import os
import pathlib

import pytest

from conftest import EMPTY_PROJECT, PARENT_GONE
from Vorlen import VorlenClip, VorlenFile

NOT_FOUND = "Given path does not exist."
NOT_A_FILE = "Given path is not a file."
WRONG_EXTENSION = "Given path needs to point to a '*.vorlen' file."


class PathLike:
    """os.PathLike but not a pathlib.Path."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


class StrPath(str):
    pass


# How a path may be given, each with the text repr shows for it.
PATH_FORMS = {
    "str": (str, str),
    "pathlib.Path": (pathlib.Path, str),
    "str subclass": (StrPath, str),
    "bytes": (os.fsencode, str),
    "PurePosixPath": (pathlib.PurePosixPath, str),
    "os.PathLike of str": (lambda p: PathLike(str(p)), str),
    "os.PathLike of bytes": (lambda p: PathLike(os.fsencode(p)), str),
}


@pytest.mark.parametrize("form", list(PATH_FORMS))
def test_opens_every_path_form(empty_vorlen, form):
    make, shown = PATH_FORMS[form]
    f = VorlenFile(make(empty_vorlen))
    assert repr(f) == f"<VorlenFile sourced from: {shown(empty_vorlen)}>"
    assert f.clips == []


def test_source_path_is_kept_as_given(empty_vorlen, monkeypatch):
    monkeypatch.chdir(empty_vorlen.parent)
    assert repr(VorlenFile("./x.vorlen")) == "<VorlenFile sourced from: ./x.vorlen>"
    assert repr(VorlenFile(pathlib.Path("./x.vorlen"))) == "<VorlenFile sourced from: x.vorlen>"


def test_path_by_keyword(empty_vorlen):
    assert repr(VorlenFile(path=empty_vorlen)) == f"<VorlenFile sourced from: {empty_vorlen}>"


@pytest.mark.parametrize("path", [3, None, ["x.vorlen"], bytearray(b"x.vorlen")])
def test_refuses_other_path_types(path):
    with pytest.raises(ValueError, match=r"^Expected a pathlib\.Path or str\.$"):
        VorlenFile(path)


@pytest.mark.parametrize("form", list(PATH_FORMS))
def test_a_name_with_a_nul_is_refused_not_cut(empty_vorlen, form):
    """The system reads a name only up to a NUL: x.vorlen\0.txt would open x.vorlen."""
    make, _ = PATH_FORMS[form]
    with pytest.raises(ValueError, match="^embedded null byte$"):
        VorlenFile(make(str(empty_vorlen) + "\0.txt"))


class FailingPath:
    def __fspath__(self):
        raise ZeroDivisionError


def test_a_path_object_that_fails_raises_its_error():
    with pytest.raises(ZeroDivisionError):
        VorlenFile(FailingPath())


# A file name that is not valid UTF-8, as the operating system may hold one.
ODD_NAME = b"caf\xe9 \xff.vorlen"


@pytest.mark.parametrize("form", ["surrogate-escaped str", "bytes", "pathlib.Path", "os.PathLike of bytes"])
def test_opens_a_name_that_is_not_utf8(tmp_path, form):
    raw = os.path.join(os.fsencode(tmp_path), ODD_NAME)
    with open(raw, "wb") as out:
        out.write(EMPTY_PROJECT)
    text = os.fsdecode(raw)  # as os.listdir gives it: lone surrogates in place of the odd bytes
    path = {"surrogate-escaped str": text, "bytes": raw, "pathlib.Path": pathlib.Path(text),
            "os.PathLike of bytes": PathLike(raw)}[form]
    f = VorlenFile(path)
    assert repr(f) == f"<VorlenFile sourced from: {text}>"
    assert f.clips == []
    f.close()


@pytest.mark.parametrize("name, message", [(b"gone \xff.vorlen", NOT_FOUND), (b"caf\xe9.txt", WRONG_EXTENSION)])
@pytest.mark.parametrize("form", [os.fsdecode, bytes, lambda b: pathlib.Path(os.fsdecode(b))])
def test_odd_names_keep_the_path_messages(tmp_path, name, message, form):
    raw = os.path.join(os.fsencode(tmp_path), name)
    if message != NOT_FOUND:
        with open(raw, "wb") as out:
            out.write(EMPTY_PROJECT)
    with pytest.raises(ValueError) as info:
        VorlenFile(form(raw))
    assert str(info.value) == message


def test_odd_name_in_the_error_of_a_file_without_a_project(tmp_path):
    raw = os.path.join(os.fsencode(tmp_path), ODD_NAME)
    with open(raw, "wb") as out:
        out.write(b"\0" * 100)
    with pytest.raises(ValueError) as info:
        VorlenFile(raw)
    assert str(info.value) == f"{os.fsdecode(raw)}: not a Vorlen project (no information header block)"


def make_case(tmp_path, case):
    """Builds the file-system object a path check case names; returns its path."""
    regular = tmp_path / "data.bin"
    regular.write_bytes(EMPTY_PROJECT)
    if case == "missing":
        return tmp_path / "missing.vorlen"
    if case == "dangling link":
        (tmp_path / "dangling.vorlen").symlink_to(tmp_path / "nowhere.vorlen")
        return tmp_path / "dangling.vorlen"
    if case == "directory":
        (tmp_path / "dir.vorlen").mkdir()
        return tmp_path / "dir.vorlen"
    if case == "link to directory":
        (tmp_path / "dir").mkdir()
        (tmp_path / "dirlink.vorlen").symlink_to(tmp_path / "dir")
        return tmp_path / "dirlink.vorlen"
    if case == "fifo":
        os.mkfifo(tmp_path / "pipe.vorlen")
        return tmp_path / "pipe.vorlen"
    if case == "link named .vorlen to a file":
        (tmp_path / "link.vorlen").symlink_to(regular)
        return tmp_path / "link.vorlen"
    if case == "empty file":
        (tmp_path / "empty.vorlen").write_bytes(b"")
        return tmp_path / "empty.vorlen"
    # The remaining cases are regular files of the given name.
    (tmp_path / case).write_bytes(EMPTY_PROJECT)
    return tmp_path / case


@pytest.mark.parametrize("case, error, message", [
    ("missing", ValueError, NOT_FOUND),
    ("dangling link", ValueError, NOT_FOUND),
    ("directory", ValueError, NOT_A_FILE),
    ("link to directory", ValueError, NOT_A_FILE),
    ("fifo", ValueError, NOT_A_FILE),
    ("x.VORLEN", ValueError, WRONG_EXTENSION),
    ("x.Vorlen", ValueError, WRONG_EXTENSION),
    ("x.vorlen2", ValueError, WRONG_EXTENSION),
    ("x.txt", ValueError, WRONG_EXTENSION),
    ("vorlen", ValueError, WRONG_EXTENSION),
    (".vorlen", ValueError, WRONG_EXTENSION),
    ("x.vorlen.bak", ValueError, WRONG_EXTENSION),
    ("empty file", RuntimeError, os.strerror(22)),
])
def test_path_checks(tmp_path, case, error, message):
    path = make_case(tmp_path, case)
    with pytest.raises(error) as info:
        VorlenFile(path)
    assert type(info.value) is error and str(info.value) == message


@pytest.mark.parametrize("case", ["link named .vorlen to a file", "x.tar.vorlen", "..vorlen"])
def test_accepted_names(tmp_path, case):
    assert VorlenFile(make_case(tmp_path, case)).clips == []


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads files without permission")
def test_unreadable_file_fails_at_the_mapping(tmp_path):
    path = tmp_path / "locked.vorlen"
    path.write_bytes(b"\0")
    path.chmod(0)
    with pytest.raises(RuntimeError, match=os.strerror(13)):
        VorlenFile(path)


def test_load_errors_travel_unchanged(write):
    import vorlen_writer as vw

    project = vw.Project(info=[("FrameRate", "25")])  # a real value without a point
    with pytest.raises(RuntimeError):
        VorlenFile(write(project))


def test_with_binds_the_object_and_closes(sample_path):
    with VorlenFile(sample_path) as f:
        outer = f
        layer = f[0][0]
        layer.cache_layer()
        assert layer.get_frame(10) is not None
    assert outer is f
    assert layer.get_frame(10) is None  # closing dropped the frames
    assert [c.name for c in f.clips] == ["Intro", "Outro"]
    assert f.info.width == 8


def test_with_passes_exceptions_and_still_closes(sample_path):
    with pytest.raises(KeyError, match="boom"):
        with VorlenFile(sample_path) as f:
            layer = f[0][0].cache_layer()
            raise KeyError("boom")
    assert layer.get_frame(10) is None
    with pytest.raises(ValueError, match="^I/O operation on closed file.$"):
        layer.cache_layer()


def test_close_is_repeatable_and_keeps_metadata(sample):
    assert sample.close() is None
    sample.close()
    assert repr(sample).startswith("<VorlenFile sourced from: ")
    assert sample.info.uid == "Prj-UniqueID-0042"
    assert sample[0].name == "Intro" and sample[0][1].name == "Paint"
    assert str(sample[0]).startswith("Clip:")


def test_exit_takes_any_arguments(sample):
    assert sample.__enter__() is sample
    assert sample.__exit__() is None
    assert sample.__exit__(None, None, None, "more") is None


def test_no_path_len_or_iter_members(sample):
    for name in ("path", "__len__", "__iter__"):
        assert not hasattr(sample, name)


def test_clips_are_built_once_and_shared(sample):
    clips = sample.clips
    assert all(type(c) is VorlenClip for c in clips)
    assert [c.name for c in clips] == ["Intro", "Outro"]
    assert sample.clips is not clips  # a new list ...
    assert all(a is b for a, b in zip(sample.clips, clips))  # ... of the same objects
    assert sample[0] is clips[0] and sample[1] is clips[1]
    assert list(sample) == clips
    assert all(a is b for a, b in zip(sample, clips))


@pytest.mark.parametrize("index, error, message", [
    (2, IndexError, "^Clip index out of range$"),
    (2**40, IndexError, "^Clip index out of range$"),
    (-1, TypeError, "incompatible function arguments"),
    (0.0, TypeError, "incompatible function arguments"),
    ("0", TypeError, "incompatible function arguments"),
    (2**64, TypeError, "incompatible function arguments"),
])
def test_clip_index_errors(sample, index, error, message):
    with pytest.raises(error, match=message):
        sample[index]


def test_clip_index_accepts_index_objects(sample):
    class Index:
        def __index__(self):
            return 1

    assert sample[Index()] is sample.clips[1]
    assert sample[True] is sample.clips[1]


def test_empty_project_has_no_clips(empty_vorlen):
    f = VorlenFile(empty_vorlen)
    assert f.clips == [] and list(f) == []
    with pytest.raises(IndexError, match="^Clip index out of range$"):
        f[0]


@pytest.mark.parametrize("name, value", [("clips", []), ("info", None)])
def test_properties_refuse_assignment(sample, name, value):
    before = [c.name for c in sample.clips]
    with pytest.raises(TypeError, match="incompatible function arguments"):
        setattr(sample, name, value)
    assert [c.name for c in sample.clips] == before
    assert sample.info.width == 8


def test_wrappers_do_not_keep_the_file_alive(sample_path, collect):
    f = VorlenFile(sample_path)
    clip, layer, info = f[0], f[0][1], f.info
    layers = clip.layers
    del f
    collect()
    assert clip.layers == layers and clip[1] is layer  # the layer objects survive ...
    for read in (lambda: clip.name, lambda: str(clip), lambda: repr(clip), lambda: layer.name,
                 lambda: layer.get_frame(0), lambda: layer.cache_layer(), lambda: info.width, lambda: repr(info)):
        with pytest.raises(ValueError, match=f"^{PARENT_GONE}$"):  # ... but reach no data
            read()


def test_clip_of_an_unreferenced_file_is_stale(sample_path):
    clip = VorlenFile(sample_path)[0]
    with pytest.raises(ValueError, match=f"^{PARENT_GONE}$"):
        clip.name

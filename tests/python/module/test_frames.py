import itertools

import numpy as np
import pytest

import vorlen_writer as vw
from conftest import HEIGHT, WIDTH, frames_equal
from Vorlen import VorlenFile

ZEROS = np.zeros((HEIGHT, WIDTH, 4), dtype=np.uint8)
CLOSED = r"^I/O operation on closed file\.$"


@pytest.mark.parametrize("clip, layer", [(0, 0), (0, 1), (1, 0)], ids=["dbod", "sraw-and-repeats", "outro"])
def test_frames_show_the_encoded_pixels(sample, sample_project_def, clip, layer):
    target = sample[clip][layer]
    expected = sample_project_def.expected_contents(clip, layer)
    frame_numbers = [target.frame_offset + i for i in range(len(expected))]

    assert all(target.get_frame(n) is None for n in frame_numbers)  # nothing decoded at load
    assert target.cache_layer() is target
    for n, pixels in zip(frame_numbers, expected):
        assert frames_equal(target.get_frame(n), pixels), n
        assert frames_equal(target[n], pixels), n
    assert target.release_layer() is target
    assert all(target.get_frame(n) is None for n in frame_numbers)
    assert target.cache_layer().get_frame(frame_numbers[0]) is not None  # decodes again after a release


def test_frame_arrays_are_new_owned_copies(sample):
    layer = sample[0][0].cache_layer()
    a, b = layer.get_frame(11), layer[11]
    for array in (a, b):
        assert type(array) is np.ndarray and array.dtype == np.uint8
        assert array.shape == (sample.info.height, sample.info.width, 4)
        assert array.strides == (WIDTH * 4, 4, 1)
        assert array.flags.c_contiguous and array.flags.owndata and array.flags.writeable
        assert array.base is None
    assert a is not b and np.array_equal(a, b)
    kept = b.copy()
    a[...] = 77
    assert np.array_equal(b, kept) and np.array_equal(layer.get_frame(11), kept)


def test_frame_number_argument(sample):
    layer = sample[0][0].cache_layer()
    expected = layer.get_frame(10)
    assert np.array_equal(layer.get_frame(**{"frame index": 10}), expected)
    assert np.array_equal(layer.get_frame(np.int64(10)), expected)
    assert np.array_equal(layer.get_frame(-(2**63)), ZEROS)  # repeat-in NONE
    assert np.array_equal(layer.get_frame(2**63 - 1), layer.get_frame(12))  # repeat-out HOLD
    for bad in (10.0, "10", 2**63, -(2**63) - 1):
        with pytest.raises(TypeError, match="incompatible function arguments"):
            layer.get_frame(bad)
    with pytest.raises(TypeError):
        layer.get_frame(frame_index=10)


def test_with_block_caches_and_releases(sample):
    layer = sample[0][0]
    with layer as entered:
        assert entered is layer
        assert layer.get_frame(10) is not None
    assert layer.get_frame(10) is None
    with pytest.raises(KeyError):
        with layer:
            assert layer.get_frame(12) is not None
            raise KeyError("body")
    assert layer.get_frame(12) is None
    assert layer.__exit__() is None and layer.__exit__(1, 2, 3) is None


def test_close_drops_every_layer_and_refuses_decoding(sample):
    ink, paint = sample[0][0].cache_layer(), sample[0][1].cache_layer()
    sample.close()
    assert ink.get_frame(10) is None and paint.get_frame(0) is None
    assert np.array_equal(ink.get_frame(9), ZEROS)  # the empty frame needs no decoding
    for decode in (ink.cache_layer, paint.cache_layer, ink.__enter__):
        with pytest.raises(ValueError, match=CLOSED):
            decode()
    with pytest.raises(ValueError, match=CLOSED):
        with paint:
            pass
    assert ink.get_frame(10) is None and paint.get_frame(0) is None
    assert ink.release_layer() is ink  # releasing needs no mapping


MODES = [0, 1, 2, 3, 7]  # NONE, REPEAT, PINGPONG, HOLD and a code outside the table
OFFSET, ENTRIES = 10, 4


def expected_entry(frame, repeat_in, repeat_out):
    """The entry a frame number shows, or None for the empty frame."""
    d = frame - OFFSET
    if 0 <= d < ENTRIES:
        return d
    mode = repeat_in if d < 0 else repeat_out
    if mode == 1:
        return d % ENTRIES
    if mode == 2:
        m = 2 * ENTRIES - 2
        t = d % m
        return t if t < ENTRIES else m - t
    if mode == 3:
        return 0 if d < 0 else ENTRIES - 1
    return None


@pytest.fixture(scope="module")
def timeline(tmp_path_factory):
    """One clip with a layer of 4 distinct frames for every pair of repeat modes."""
    colours = [vw.solid(HEIGHT, WIDTH, (40 * i + 1, 2, 3, 255)) for i in range(ENTRIES)]
    pairs = list(itertools.product(MODES, MODES))
    layers = [vw.Layer(f"in{a}-out{b}", frame_offset=OFFSET, repeat_in=a, repeat_out=b,
                       frames=[vw.DbodFrame(c) for c in colours]) for a, b in pairs]
    path = tmp_path_factory.mktemp("timeline") / "timeline.vorlen"
    vw.Project(width=WIDTH, height=HEIGHT, clips=[vw.Clip(layers=layers)]).write(path)
    f = VorlenFile(path)
    yield f, pairs, colours
    f.close()


@pytest.mark.parametrize("cached", [False, True], ids=["before-cache", "cached"])
def test_frame_lookup_through_repeat_modes(timeline, cached):
    f, pairs, colours = timeline
    for layer, (repeat_in, repeat_out) in zip(f[0].layers, pairs):
        layer.cache_layer() if cached else layer.release_layer()
        for frame in range(OFFSET - 15, OFFSET + ENTRIES + 15):
            entry = expected_entry(frame, repeat_in, repeat_out)
            actual = layer.get_frame(frame)
            if entry is None:
                assert np.array_equal(actual, ZEROS), (layer.name, frame)
            elif cached:
                assert frames_equal(actual, colours[entry]), (layer.name, frame)
            else:
                assert actual is None, (layer.name, frame)


@pytest.mark.parametrize("repeat_out, outcome", [(0, "zeros"), (7, "zeros"), (1, IndexError), (2, IndexError),
                                                 (3, IndexError)])
def test_layer_without_entries(write, repeat_out, outcome):
    f = VorlenFile(write(vw.Project(width=WIDTH, height=HEIGHT,
                                    clips=[vw.Clip(layers=[vw.Layer(repeat_in=repeat_out, repeat_out=repeat_out)])])))
    layer = f[0][0].cache_layer()
    for frame in (-1, 0, 5):
        if outcome == "zeros":
            assert np.array_equal(layer.get_frame(frame), ZEROS)
        else:
            with pytest.raises(outcome):
                layer.get_frame(frame)


def test_frame_that_fails_to_decode_reads_none(write, capfd):
    # A literal packet of 6 pixels that holds only one.
    broken = vw.RawBytes(vw.frame_chunk("DBOD", [vw.zlib_stream(bytes(8) + b"\x05" + b"\x01\x02\x03\x04")]))
    good = vw.DbodFrame(vw.solid(HEIGHT, WIDTH, (5, 6, 7, 8)))
    f = VorlenFile(write(vw.Project(width=WIDTH, height=HEIGHT,
                                    clips=[vw.Clip(layers=[vw.Layer(frames=[broken, good], frames_amount=2)])])))
    layer = f[0][0].cache_layer()
    assert layer.get_frame(0) is None
    assert frames_equal(layer.get_frame(1), good.rgba)
    assert "Error reading stream at offset: " in capfd.readouterr().err


@pytest.mark.parametrize("rows", [HEIGHT - 1, HEIGHT + 2, 0])
def test_frames_of_another_size_are_cut_or_zero_padded(write, rows):
    pixels = vw.gradient(rows, WIDTH, 3) if rows else np.zeros((0, WIDTH, 4), dtype=np.uint8)
    f = VorlenFile(write(vw.Project(width=WIDTH, height=HEIGHT,
                                    clips=[vw.Clip(layers=[vw.Layer(frames=[vw.DbodFrame(pixels)])])])))
    frame = f[0][0].cache_layer().get_frame(0)
    expected = np.zeros((HEIGHT, WIDTH, 4), dtype=np.uint8)
    expected[:min(rows, HEIGHT)] = pixels[:HEIGHT]
    assert frames_equal(frame, expected)


def test_project_of_size_zero_gives_empty_arrays(write):
    f = VorlenFile(write(vw.Project(width=0, height=0, clips=[vw.Clip(layers=[vw.Layer()])])))
    frame = f[0][0].get_frame(0)
    assert frame.shape == (0, 0, 4) and frame.dtype == np.uint8


@pytest.mark.parametrize("width, height", [("-1", "0"), ("0", "-1")])
def test_project_size_too_large_for_an_array(write, width, height):
    project = vw.Project(info=[("Width", width), ("Height", height)], clips=[vw.Clip(layers=[vw.Layer()])])
    f = VorlenFile(write(project))
    with pytest.raises(RuntimeError, match="too large for a frame array"):
        f[0][0].get_frame(0)


def test_random_repeats_show_frames_of_their_window_and_the_same_on_every_load(write):
    stored = [vw.gradient(HEIGHT, WIDTH, seed) for seed in range(4)]
    frames = [vw.DbodFrame(pixels) for pixels in stored]
    frames += [vw.RepeatFrame(mode=5, count=3)] + [vw.RepeatFrame(mode=5, count=0)] * 11
    layer_def = vw.Layer(name="Shuffle", frames=frames)
    path = write(vw.Project(width=WIDTH, height=HEIGHT, clips=[vw.Clip(name="C", layers=[layer_def])]))
    sources = layer_def.expected_sources()

    def shown():
        f = VorlenFile(path)
        layer = f[0][0].cache_layer()
        return [layer.get_frame(n) for n in range(len(frames))]

    first = shown()
    for n, candidates in enumerate(sources[4:], start=4):
        assert candidates == (1, 2, 3)
        assert any(frames_equal(first[n], stored[i]) for i in candidates), n
    assert len({next(i for i in range(4) if frames_equal(first[n], stored[i])) for n in range(4, 16)}) > 1
    assert all(np.array_equal(a, b) for a, b in zip(first, shown()))

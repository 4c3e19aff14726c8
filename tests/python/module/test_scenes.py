"""The scene generators of the writer (line art, painted colour, whole benchmark
projects at small sizes) make projects that the module reads exactly."""

import numpy as np
import pytest

import vorlen_writer as vw
from vorlen_writer import scenes
from conftest import frames_equal
from Vorlen import VorlenFile

W, H = 128, 72  # a 4 x 3 grid of 32-pixel blocks whose bottom row is cut to 8 rows


def line_art():
    return scenes.line_art_project(W, H, (("Ink", "K S5 H H K S4 L3x3"), ("FX", "K S3 P3x4 S2 H")), block_size=32,
                                   seed=1)


def painted():
    return scenes.painted_project(W, H, frames=3, seed=2)


def big():
    return scenes.big_project(W, H, clips=2, painted_layers=2, frames_per_layer=3,
                              painted=painted().clips[0].layers[0].frames, line_layers=line_art().clips[0].layers)


SCENES = {
    "line_art": line_art,
    "painted": painted,
    "long": lambda: scenes.long_project(W, H, entries=24, segment=12, block_size=32),
    "big": big,
    "batch": lambda: scenes.small_project(3, W, H, 32),
}


@pytest.mark.parametrize("name", list(SCENES))
def test_scene_projects_read_back_exactly(tmp_path, name):
    project = SCENES[name]()
    path = tmp_path / f"{name}.vorlen"
    layout = scenes.write_project(project, path)
    assert path.read_bytes() == project.to_bytes()
    assert layout == project.layout()
    with VorlenFile(path) as f:
        assert len(f.clips) == len(project.clips)
        for c, clip in enumerate(project.clips):
            for l, layer in enumerate(clip.layers):
                expected = list(scenes.iter_expected(layer, W, H))
                whole = project.expected_contents(c, l)
                assert len(expected) == len(whole) and all(np.array_equal(a, b) for a, b in zip(expected, whole))
                target = f[c][l].cache_layer()
                for i, pixels in enumerate(expected):
                    assert frames_equal(target.get_frame(layer.frame_offset + i), pixels), (c, l, i)
                target.release_layer()


def test_line_art_reuses_blocks_of_earlier_frames():
    frames = scenes.line_art_frames(W, H, "K S6 H", block_size=32, seed=4)
    sraw = [f for f in frames if isinstance(f, vw.SrawFrame)]
    assert len(sraw) == 6 and isinstance(frames[0], vw.DbodFrame) and isinstance(frames[-1], vw.RepeatFrame)
    assert all(f.references for f in sraw)
    assert {back for f in sraw for back, _ in f.references.values()} >= {1, 2}  # the key frame and the previous
    assert 0 < scenes.new_block_share(frames) < 1
    assert scenes.pattern_counts("K S6 H L3x4 P2x2") == (14, 7)
    with pytest.raises(ValueError):
        scenes.parse_pattern("K X2")


def test_scenes_are_deterministic_and_frame_payloads_inflate(tmp_path):
    import zlib

    first, second = scenes.painted_project(W, H, frames=2, seed=5), scenes.painted_project(W, H, frames=2, seed=5)
    assert first.to_bytes() == second.to_bytes()
    rgba = scenes.painted_rgba(H, W, 5)
    assert (rgba[..., 3] == 255).all() and len(np.unique(rgba[..., 0])) > 8
    layout = first.layout()
    data = first.to_bytes()
    spans = scenes.frame_payload_spans(layout, 0, 0)
    assert len(spans) == 2
    raw = [zlib.decompress(data[o:o + n]) for o, n in spans]
    assert raw[0] == vw.dbod_data(first.clips[0].layers[0].frames[0].rgba)

"""A batch export as a pipeline script would write it, type-checked against the module's stub
(mypy --strict and basedpyright, in test_typing.py) and run on a sample project:

    python typing_example.py PROJECT.vorlen

Every assert_type states the type a checker must find; at run time it does nothing.
"""

import pathlib
import sys
from typing import assert_type

import numpy
import numpy.typing

import Vorlen
from Vorlen import BlendMode, RepeatMode, VorlenClip, VorlenFile, VorlenFileInfo, VorlenLayer

Frame = numpy.typing.NDArray[numpy.uint8]


def info_fields(info: VorlenFileInfo) -> list[object]:
    return [
        assert_type(info.width, int), assert_type(info.height, int), assert_type(info.fps, float),
        assert_type(info.pix_aspect_ratio, float), assert_type(info.field_order, bool),
        assert_type(info.start_frame, int), assert_type(info.uid, str), assert_type(info.shots, int),
        assert_type(info.drawings, int), assert_type(info.info, str), assert_type(info.notes, list[str]),
        assert_type(info.author, str), assert_type(info.build, str), assert_type(info.host, str),
        assert_type(info.os, str), assert_type(info.date_creation, str), assert_type(info.date_lastchanged, str),
        assert_type(info.camera_width, int), assert_type(info.camera_height, int),
        assert_type(info.camera_field_order, bool), assert_type(info.camera_fps, float),
        assert_type(info.camera_pix_aspect_ratio, float), assert_type(info.camera_aa, bool),
        assert_type(info.camera_show43_border, bool), assert_type(info.camera_safearea, bool),
        assert_type(info.camera_safearea_borderout, float), assert_type(info.camera_safearea_borderin, float),
        assert_type(info.is_locked, bool), assert_type(info.is_protected, bool), assert_type(info.password, str),
        assert_type(info.save_audio_deps, bool), assert_type(info.save_video_deps, bool),
        assert_type(info.save_history, list[str]), assert_type(info.user_workduration, float),
        assert_type(info.user_workchange, int),
        assert_type(str(info), str), assert_type(repr(info), str),
    ]


def clip_fields(clip: VorlenClip) -> list[object]:
    return [
        assert_type(clip.name, str), assert_type(clip.dialog, str), assert_type(clip.action, str),
        assert_type(clip.note, str), assert_type(clip.mark_in, bool), assert_type(clip.mark_in_pos, int),
        assert_type(clip.mark_out, bool), assert_type(clip.mark_out_pos, int), assert_type(clip.hidden, bool),
        assert_type(clip.color_idx, int), assert_type(clip.layers, list[VorlenLayer]),
        assert_type(clip.frame_range, range), assert_type(str(clip), str),
    ]


def layer_fields(layer: VorlenLayer) -> list[object]:
    return [
        assert_type(layer.name, str), assert_type(layer.name_ascii, str), assert_type(layer.first_frame_num, int),
        assert_type(layer.frame_offset, int), assert_type(layer.frames_amount, int),
        assert_type(layer.blend_mode, BlendMode), assert_type(layer.repeat_in_type, RepeatMode),
        assert_type(layer.repeat_out_type, RepeatMode), assert_type(layer.group_id, int),
        assert_type(layer.opacity, float), assert_type(layer.invisible, bool), assert_type(layer.lighttable, bool),
        assert_type(layer.stencil, bool), assert_type(layer.locked, bool), assert_type(layer.position_locked, bool),
        assert_type(layer.preserve_trans, bool), assert_type(str(layer), str),
    ]


def enum_fields(mode: BlendMode, repeat: RepeatMode) -> list[object]:
    members = assert_type(BlendMode.__members__, dict[str, BlendMode])
    return [
        assert_type(mode.name, str), assert_type(mode.value, int), assert_type(int(repeat), int),
        assert_type(BlendMode.COLOR, BlendMode), assert_type(RepeatMode.HOLD, RepeatMode),
        assert_type(BlendMode(4), BlendMode), mode == BlendMode.LIGHT, repeat != RepeatMode.NONE,
        list(members),
    ]


def export(path: pathlib.Path) -> int:
    """Reads every record and every frame a clip shows; returns the number of frames with pixels."""
    assert_type(Vorlen.__version__, str)
    shown = 0
    with VorlenFile(path) as project:
        assert_type(project, VorlenFile)
        info_fields(project.info)
        first: VorlenClip = project[0]
        assert_type(first[0], VorlenLayer)
        for clip in assert_type(project.clips, list[VorlenClip]):
            clip_fields(clip)
            for layer in clip.layers:
                layer_fields(layer)
                enum_fields(layer.blend_mode, layer.repeat_out_type)
                with layer as cached:
                    assert_type(cached, VorlenLayer)
                    for position in clip.frame_range:
                        frame = cached.get_frame(position)
                        assert_type(frame, Frame | None)
                        if frame is None:
                            continue  # not decoded: the frame is damaged
                        height, width, channels = frame.shape
                        assert (height, width, channels) == (project.info.height, project.info.width, 4)
                        assert_type(frame.dtype, numpy.dtype[numpy.uint8])
                        shown += 1
                    assert_type(cached[clip.frame_range.start], Frame | None)
                assert_type(layer.cache_layer().release_layer(), VorlenLayer)
    VorlenFile(str(path)).close()
    return shown


if __name__ == "__main__":
    print(export(pathlib.Path(sys.argv[1])))

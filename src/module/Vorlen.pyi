from __future__ import annotations
import typing
__all__: list[str] = ['BlendMode', 'RepeatMode', 'VorlenClip', 'VorlenFile', 'VorlenFileInfo', 'VorlenLayer']
class BlendMode:
    """
    Members:
    
      COLOR
    
      BEHIND
    
      ERASE
    
      SHADE
    
      LIGHT
    
      COLORIZE
    
      TINT
    
      SATURATE2
    
      VALUE
    
      ADD
    
      SUB
    
      MULTIPLY
    
      SCREEN
    
      REPLACE
    
      SUBSTITUTE
    
      DIFFERENCE
    
      DIVIDE
    
      OVERLAY
    
      OVERLAY2
    
      DODGE
    
      BURN
    
      HARDLIGHT
    
      SOFTLIGHT
    
      GRAINEXTRACT
    
      GRAINMERGE
    
      SUBTRACT
    
      DARKENONLY
    
      LIGHTENONLY
    
      ALPHADIFF
    """
    ADD: typing.ClassVar[BlendMode]
    ALPHADIFF: typing.ClassVar[BlendMode]
    BEHIND: typing.ClassVar[BlendMode]
    BURN: typing.ClassVar[BlendMode]
    COLOR: typing.ClassVar[BlendMode]
    COLORIZE: typing.ClassVar[BlendMode]
    DARKENONLY: typing.ClassVar[BlendMode]
    DIFFERENCE: typing.ClassVar[BlendMode]
    DIVIDE: typing.ClassVar[BlendMode]
    DODGE: typing.ClassVar[BlendMode]
    ERASE: typing.ClassVar[BlendMode]
    GRAINEXTRACT: typing.ClassVar[BlendMode]
    GRAINMERGE: typing.ClassVar[BlendMode]
    HARDLIGHT: typing.ClassVar[BlendMode]
    LIGHT: typing.ClassVar[BlendMode]
    LIGHTENONLY: typing.ClassVar[BlendMode]
    MULTIPLY: typing.ClassVar[BlendMode]
    OVERLAY: typing.ClassVar[BlendMode]
    OVERLAY2: typing.ClassVar[BlendMode]
    REPLACE: typing.ClassVar[BlendMode]
    SATURATE2: typing.ClassVar[BlendMode]
    SCREEN: typing.ClassVar[BlendMode]
    SHADE: typing.ClassVar[BlendMode]
    SOFTLIGHT: typing.ClassVar[BlendMode]
    SUB: typing.ClassVar[BlendMode]
    SUBSTITUTE: typing.ClassVar[BlendMode]
    SUBTRACT: typing.ClassVar[BlendMode]
    TINT: typing.ClassVar[BlendMode]
    VALUE: typing.ClassVar[BlendMode]
    __members__: typing.ClassVar[dict[str, BlendMode]]
    @typing.overload
    def __eq__(self, other: BlendMode) -> bool:
        ...
    @typing.overload
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> int:
        ...
    def __hash__(self) -> int:
        ...
    def __index__(self) -> int:
        ...
    def __init__(self, value: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    def __int__(self) -> int:
        ...
    @typing.overload
    def __ne__(self, other: BlendMode) -> bool:
        ...
    @typing.overload
    def __ne__(self, other: typing.Any) -> bool:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, state: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    def __str__(self) -> str:
        ...
    @property
    def name(self) -> str:
        ...
    @property
    def value(self) -> int:
        ...
class RepeatMode:
    """
    Members:
    
      NONE
    
      REPEAT
    
      PINGPONG
    
      HOLD
    """
    HOLD: typing.ClassVar[RepeatMode]
    NONE: typing.ClassVar[RepeatMode]
    PINGPONG: typing.ClassVar[RepeatMode]
    REPEAT: typing.ClassVar[RepeatMode]
    __members__: typing.ClassVar[dict[str, RepeatMode]]
    @typing.overload
    def __eq__(self, other: RepeatMode) -> bool:
        ...
    @typing.overload
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> int:
        ...
    def __hash__(self) -> int:
        ...
    def __index__(self) -> int:
        ...
    def __init__(self, value: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    def __int__(self) -> int:
        ...
    @typing.overload
    def __ne__(self, other: RepeatMode) -> bool:
        ...
    @typing.overload
    def __ne__(self, other: typing.Any) -> bool:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, state: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    def __str__(self) -> str:
        ...
    @property
    def name(self) -> str:
        ...
    @property
    def value(self) -> int:
        ...
class VorlenFile:
    def __enter__(self) -> VorlenFile:
        ...
    def __exit__(self, *args) -> None:
        ...
    def __getitem__(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> VorlenClip:
        ...
    def __init__(self, path: typing.Any) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def close(self) -> None:
        ...
    @property
    def clips(self) -> list[VorlenClip]:
        ...
    @property
    def info(self) -> VorlenFileInfo:
        ...
class VorlenFileInfo:
    def __repr__(self) -> str:
        ...
    def __str__(self) -> str:
        ...
    @property
    def author(self) -> str:
        ...
    @property
    def build(self) -> str:
        ...
    @property
    def camera_aa(self) -> bool:
        ...
    @property
    def camera_field_order(self) -> bool:
        ...
    @property
    def camera_fps(self) -> float:
        ...
    @property
    def camera_height(self) -> int:
        ...
    @property
    def camera_pix_aspect_ratio(self) -> float:
        ...
    @property
    def camera_safearea(self) -> bool:
        ...
    @property
    def camera_safearea_borderin(self) -> float:
        ...
    @property
    def camera_safearea_borderout(self) -> float:
        ...
    @property
    def camera_show43_border(self) -> bool:
        ...
    @property
    def camera_width(self) -> int:
        ...
    @property
    def date_creation(self) -> str:
        ...
    @property
    def date_lastchanged(self) -> str:
        ...
    @property
    def drawings(self) -> int:
        ...
    @property
    def field_order(self) -> bool:
        ...
    @property
    def fps(self) -> float:
        ...
    @property
    def height(self) -> int:
        ...
    @property
    def host(self) -> str:
        ...
    @property
    def info(self) -> str:
        ...
    @property
    def is_locked(self) -> bool:
        ...
    @property
    def is_protected(self) -> bool:
        ...
    @property
    def notes(self) -> list[str]:
        ...
    @property
    def os(self) -> str:
        ...
    @property
    def password(self) -> str:
        ...
    @property
    def pix_aspect_ratio(self) -> float:
        ...
    @property
    def save_audio_deps(self) -> bool:
        ...
    @property
    def save_history(self) -> list[str]:
        ...
    @property
    def save_video_deps(self) -> bool:
        ...
    @property
    def shots(self) -> int:
        ...
    @property
    def start_frame(self) -> int:
        ...
    @property
    def uid(self) -> str:
        ...
    @property
    def user_workchange(self) -> int:
        ...
    @property
    def user_workduration(self) -> float:
        ...
    @property
    def width(self) -> int:
        ...
class VorlenClip:
    def __getitem__(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> VorlenLayer:
        ...
    def __repr__(self) -> str:
        ...
    def __str__(self) -> str:
        ...
    @property
    def action(self) -> str:
        ...
    @property
    def color_idx(self) -> int:
        ...
    @property
    def dialog(self) -> str:
        ...
    @property
    def hidden(self) -> bool:
        ...
    @property
    def layers(self) -> list[VorlenLayer]:
        ...
    @property
    def mark_in(self) -> bool:
        ...
    @property
    def mark_in_pos(self) -> int:
        ...
    @property
    def mark_out(self) -> bool:
        ...
    @property
    def mark_out_pos(self) -> int:
        ...
    @property
    def name(self) -> str:
        ...
    @property
    def note(self) -> str:
        ...
class VorlenLayer:
    def get_frame(self, frame_index: typing.SupportsInt | typing.SupportsIndex, /) -> typing.Any:
        ...
    def __enter__(self) -> VorlenLayer:
        ...
    def __exit__(self, *args) -> None:
        ...
    def __getitem__(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> typing.Any:
        ...
    def __repr__(self) -> str:
        ...
    def __str__(self) -> str:
        ...
    def cache_layer(self) -> VorlenLayer:
        ...
    def release_layer(self) -> VorlenLayer:
        ...
    @property
    def blend_mode(self) -> BlendMode:
        ...
    @property
    def first_frame_num(self) -> int:
        ...
    @property
    def frame_offset(self) -> int:
        ...
    @property
    def frames_amount(self) -> int:
        ...
    @property
    def group_id(self) -> int:
        ...
    @property
    def invisible(self) -> bool:
        ...
    @property
    def lighttable(self) -> bool:
        ...
    @property
    def locked(self) -> bool:
        ...
    @property
    def name(self) -> str:
        ...
    @property
    def name_ascii(self) -> str:
        ...
    @property
    def opacity(self) -> float:
        ...
    @property
    def position_locked(self) -> bool:
        ...
    @property
    def preserve_trans(self) -> bool:
        ...
    @property
    def repeat_in_type(self) -> RepeatMode:
        ...
    @property
    def repeat_out_type(self) -> RepeatMode:
        ...
    @property
    def stencil(self) -> bool:
        ...

from __future__ import annotations
import collections.abc
import numpy
import numpy.typing
import os
import pathlib
import collections.abc
import os
import typing
__all__: list[str] = ['BlendMode', 'RepeatMode', 'VorlenClip', 'VorlenFile', 'VorlenFileInfo', 'VorlenLayer']
class BlendMode:
    """
    How a layer's pixels combine with the layers below it (VorlenLayer.blend_mode).
    
    A stored code that names no member still gives a BlendMode; its name reads "???".
    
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
    What a layer shows before its first or after its last frame (VorlenLayer.repeat_in_type, repeat_out_type):
    NONE nothing (an all-zero frame), REPEAT its frames in a loop, PINGPONG its frames
    back and forth, HOLD its first or last frame.
    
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
    """
    A Vorlen project file, opened read-only and mapped into memory.
    
    VorlenFile(path) takes a str, bytes or os.PathLike (such as pathlib.Path) that names
    an existing "*.vorlen" file.
    Use it as a context manager, or call close(), to release the mapping and the
    decoded frames; the clip, layer and info objects it handed out then stop working.
    """
    def __enter__(self) -> VorlenFile:
        """
        Returns the file itself.
        """
    def __exit__(self, *args: object) -> None:
        """
        Closes the file; exceptions of the with block are not suppressed.
        """
    def __getitem__(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> VorlenClip:
        """
        The clip at this zero-based position; IndexError past the end.
        """
    def __init__(self, path: str | bytes | os.PathLike[str] | os.PathLike[bytes], *, cache_bytes: typing.SupportsInt | typing.SupportsIndex = 536870912, diagnostics: typing.Literal['stderr', 'off'] | collections.abc.Callable[[str], object] | None = None) -> None:
        """
        Opens the project at path, a str, bytes or os.PathLike (such as pathlib.Path) naming an
        existing "*.vorlen" file; a str is encoded as os.fsencode does, so a name that is not
        UTF-8 (as os.listdir gives it) opens too.
        
        cache_bytes bounds what reading frames on demand (VorlenLayer.read_frame, frames(),
        iteration) keeps decoded for later requests, per file (default 512 MiB); cache_layer
        keeps a whole layer regardless. diagnostics chooses where the decoder's diagnostic
        lines go: None (the default: standard output or standard error, as each line has always
        gone), "stderr" (all to standard error), "off" (nowhere), or a callable that receives
        each line as a str (called with the interpreter lock held, after the call that made it).
        
        Raises ValueError for a path of another type, one with a NUL byte, one that does not
        exist, is not a file or lacks the extension, and RuntimeError when the file cannot be mapped. A file cut short
        (or grown) in place while it is read raises OSError (errno ESTALE, or EIO when its
        bytes could not be read), here or from any later call that reads frames.
        """
    def __repr__(self) -> str:
        """
        <VorlenFile sourced from: PATH>, with the path as given.
        """
    def close(self) -> None:
        """
        Releases the mapping and every layer's decoded frames, waiting for a decode that runs in
        another thread; frames read as None afterwards.
        """
    def to_dict(self) -> dict:
        """
        The project's listing as a dict, the object that vorlen-dump --json prints for it:
        {"path", "ok": True, "info": {...}, "clips": [{..., "layers": [{...}]}]}, with every
        property of VorlenFileInfo, VorlenClip and VorlenLayer under its name (enumerations by
        member name, the password masked as str(info) masks it), each clip's frame_range as
        {"start", "stop"} and each layer's number of entries ("entries") and of stored
        frames ("stored_frames"). Non-finite numbers are None; text that is not UTF-8 has
        U+FFFD in its place. Reads no pixels: works on a closed file too.
        """
    @property
    def clips(self) -> list[VorlenClip]:
        """
        The project's clips, in file order (a new list on every read).
        """
    @property
    def info(self) -> VorlenFileInfo:
        """
        The project's information record (a new VorlenFileInfo on every read).
        """
class VorlenFileInfo:
    """
    The project's information record: image size, frame rate, camera settings,
    authorship, dates and flags. A new object on every read of VorlenFile.info;
    it cannot be constructed from Python.
    """
    def __repr__(self) -> str:
        """
        <VorlenFileInfo UID>, with the project identifier.
        """
    def __str__(self) -> str:
        """
        The record as text, one line per field, with the password masked.
        """
    @property
    def author(self) -> str:
        """
        Author of the project.
        """
    @property
    def build(self) -> str:
        """
        Build of the application that saved the project.
        """
    @property
    def camera_aa(self) -> bool:
        """
        Camera antialiasing flag.
        """
    @property
    def camera_field_order(self) -> bool:
        """
        Camera field order flag.
        """
    @property
    def camera_fps(self) -> float:
        """
        Camera frame rate in frames per second.
        """
    @property
    def camera_height(self) -> int:
        """
        Camera height in pixels.
        """
    @property
    def camera_pix_aspect_ratio(self) -> float:
        """
        Camera pixel aspect ratio.
        """
    @property
    def camera_safearea(self) -> bool:
        """
        Whether the camera shows the safe area.
        """
    @property
    def camera_safearea_borderin(self) -> float:
        """
        Inner border of the camera's safe area.
        """
    @property
    def camera_safearea_borderout(self) -> float:
        """
        Outer border of the camera's safe area.
        """
    @property
    def camera_show43_border(self) -> bool:
        """
        Whether the camera shows the 4:3 border.
        """
    @property
    def camera_width(self) -> int:
        """
        Camera width in pixels.
        """
    @property
    def date_creation(self) -> str:
        """
        Creation date, the text as stored (not parsed).
        """
    @property
    def date_lastchanged(self) -> str:
        """
        Date of the last change, the text as stored (not parsed).
        """
    @property
    def drawings(self) -> int:
        """
        Number of drawings.
        """
    @property
    def field_order(self) -> bool:
        """
        Project field order flag.
        """
    @property
    def fps(self) -> float:
        """
        Project frame rate in frames per second.
        """
    @property
    def height(self) -> int:
        """
        Project image height in pixels; the height of every frame array.
        """
    @property
    def host(self) -> str:
        """
        Host name of the machine that saved the project, as stored.
        """
    @property
    def info(self) -> str:
        """
        Free info text of the project.
        """
    @property
    def is_locked(self) -> bool:
        """
        Whether the project is locked.
        """
    @property
    def is_protected(self) -> bool:
        """
        Whether the project is password protected.
        """
    @property
    def notes(self) -> list[str]:
        """
        The note lines, in order.
        """
    @property
    def os(self) -> str:
        """
        Operating system that saved the project, as stored.
        """
    @property
    def password(self) -> str:
        """
        The stored password entry, in the clear as the file holds it (str() shows a mask).
        """
    @property
    def pix_aspect_ratio(self) -> float:
        """
        Project pixel aspect ratio.
        """
    @property
    def save_audio_deps(self) -> bool:
        """
        Whether the project saves its audio dependencies.
        """
    @property
    def save_history(self) -> list[str]:
        """
        The save history entries, in order, as stored.
        """
    @property
    def save_video_deps(self) -> bool:
        """
        Whether the project saves its video dependencies.
        """
    @property
    def shots(self) -> int:
        """
        Number of shots.
        """
    @property
    def start_frame(self) -> int:
        """
        Number of the project's first frame (a stored -1 reads as 2**64 - 1).
        """
    @property
    def uid(self) -> str:
        """
        The project identifier: the whole header token that contains "UniqueID".
        """
    @property
    def user_workchange(self) -> int:
        """
        Number of user work changes.
        """
    @property
    def user_workduration(self) -> float:
        """
        Total time the user worked on the project, as stored.
        """
    @property
    def width(self) -> int:
        """
        Project image width in pixels; the width of every frame array.
        """
class VorlenClip:
    """
    One clip of a project: its record (texts, marks, flags) and its layers.
    Index it for a layer; it cannot be constructed from Python.
    """
    def __getitem__(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> VorlenLayer:
        """
        The layer at this zero-based position; IndexError past the end.
        """
    def __repr__(self) -> str:
        """
        <VorlenClip "NAME" containing N layers>.
        """
    def __str__(self) -> str:
        """
        The clip record as text, one line per field.
        """
    def _repr_png_(self) -> bytes | None:
        """
        The clip's contact sheet as PNG bytes, for notebooks: contact_sheet(cell=64), wrapped at
        2048 pixels and capped at 4 Mi pixels. None once the file is closed or gone.
        """
    def contact_sheet(self, start: typing.SupportsInt | typing.SupportsIndex | None = None, stop: typing.SupportsInt | typing.SupportsIndex | None = None, cell: typing.SupportsInt | typing.SupportsIndex = 96, filter: str = 'ink') -> numpy.typing.NDArray[numpy.uint8]:
        """
        The clip's contact sheet as a new (height, width, 4) uint8 RGBA array (opaque).
        
        One row per layer, top first, labelled with its name, blend mode, opacity and flags; one
        column per timeline position of [start, stop) (by default frame_range), numbered along
        the top, the mark-in and mark-out columns lined in green and orange. A cell shows a
        thumbnail of the layer's frame over a checkerboard, `cell` pixels (8 to 512) on its long
        side. filter="ink" (the default) colours each thumbnail pixel with the mean of the ink
        under it (premultiplied alpha) at the strongest alpha there, so that strokes narrower
        than a thumbnail pixel stay visible; filter="box" is the exact area average with
        premultiplied alpha. A position showing the same stored drawing as the one before is
        held: a blue bar continues the run. Positions the layer does not cover stay blank;
        entries whose pixels cannot be read are crossed out in red. Labels name the flags in
        short form (inv, lt, st, lk, pl, pt) when the row is too low for them in full.
        Bands wrap at 4096 pixels, the columns spread evenly over the bands; a sheet above
        64 Mi pixels shows the positions that fit and names the rest at its foot. Its memory is
        its own pixels and the frames it reads, whatever size the frames claim.
        
        Frames are read on several threads (VORLEN_THREADS), each drawing once, by readers that
        keep together no more than cache_bytes (frames read_frame() keeps are left as they are).
        Raises ValueError for a cell size out of range, another filter or a stop before the
        start, ValueError on a closed file, KeyboardInterrupt on Ctrl-C. Other threads run meanwhile.
        """
    def contact_sheet_cells(self, start: typing.SupportsInt | typing.SupportsIndex | None = None, stop: typing.SupportsInt | typing.SupportsIndex | None = None, cell: typing.SupportsInt | typing.SupportsIndex = 96, filter: str = 'ink') -> list[tuple[int, int, str, tuple[int, int, int, int]]]:
        """
        Where contact_sheet() with the same arguments puts its cells: a list of (layer index,
        position, kind, (x, y, width, height)) in the order they are read (position by position,
        layer by layer), kind one of "picture", "held", "empty", "no_pixels". Makes the
        sheet to find them.
        """
    def exposure_sheet(self, start: typing.SupportsInt | typing.SupportsIndex | None = None, stop: typing.SupportsInt | typing.SupportsIndex | None = None, format: str = 'json') -> str:
        """
        The clip's exposure sheet over [start, stop), by default its frame_range, as the text of
        exposure.json (format="json") or exposure.csv (format="csv") that vorlen-dump --unique
        writes: the project's size and frame rate, the clip's marks and range, and per layer its
        header and the runs of positions that show one picture file, <name_ascii>_e<entry>.png,
        one per distinct stored frame (stored frames with identical pixels share the first one's
        file). Names come as text and, as "name_bytes", exactly as the file holds them; folders
        and files exactly as a dump writes them. The CSV has one row per position and one column
        per layer, as text a spreadsheet shows as text: a cell that would begin with = + - @ gets
        a ' in front. Decodes the stored frames it names, as read_frame() does; other threads run
        meanwhile. ValueError for another format, and when an end left out makes the span longer
        than 1,048,576 positions.
        """
    def write_oca(self, folder: os.PathLike | str | bytes, start: typing.SupportsInt | typing.SupportsIndex | None = None, stop: typing.SupportsInt | typing.SupportsIndex | None = None, *, layers: collections.abc.Sequence[str] | None = None) -> pathlib.Path:
        """
        Writes the clip over [start, stop), by default its frame_range, as an Open Cel Animation
        folder as vorlen-dump --oca does: folder/<clip>.oca/ holding the document <clip>.oca and
        each drawing once, in a folder per layer (the clip's name made path-safe, " (2)" after
        a clip of the same name). layers, a list of layer names (or ASCII names), writes those
        layers only. Creates folder if missing; returns the document's path.
        Decodes the frames it writes, as read_frame() does; other threads run meanwhile.
        ValueError for a span of no positions or of more than 1,048,576; OSError when the
        files cannot be written.
        """
    def write_xdts(self, folder: os.PathLike | str | bytes, start: typing.SupportsInt | typing.SupportsIndex | None = None, stop: typing.SupportsInt | typing.SupportsIndex | None = None, *, layers: collections.abc.Sequence[str] | None = None) -> pathlib.Path:
        """
        Writes the clip over [start, stop), by default its frame_range, as an exchange digital
        timesheet as vorlen-dump --xdts does: folder/<clip>/<clip>.xdts and each track's
        drawings as folder/<clip>/<track>/<track>.<nnnn>.png; layers as for write_oca().
        Creates folder if missing; returns the sheet's path. Decodes the frames it writes, as read_frame() does.
        ValueError for a span of no positions or of more than 1,048,576; OSError when the
        files cannot be written.
        """
    @property
    def action(self) -> str:
        """
        Action text of the clip.
        """
    @property
    def color_idx(self) -> int:
        """
        Colour index of the clip (a stored -1 reads as 2**64 - 1).
        """
    @property
    def dialog(self) -> str:
        """
        Dialog text of the clip.
        """
    @property
    def frame_range(self) -> range:
        """
        The timeline positions the clip shows, as a range.
        
        From mark_in_pos to mark_out_pos inclusive when both marks are set (empty when the
        mark-out lies before the mark-in); otherwise from the first to the last position
        that the layers' own frames cover (a layer's frames start at its frame_offset;
        repeat modes do not widen it). Empty for a clip without layers or frames.
        """
    @property
    def hidden(self) -> bool:
        """
        Whether the clip is hidden.
        """
    @property
    def layers(self) -> list[VorlenLayer]:
        """
        The clip's layers, in file order (a new list on every read).
        """
    @property
    def mark_in(self) -> bool:
        """
        Whether the clip's mark-in is set.
        """
    @property
    def mark_in_pos(self) -> int:
        """
        Timeline position of the mark-in; meaningful only when mark_in is set.
        """
    @property
    def mark_out(self) -> bool:
        """
        Whether the clip's mark-out is set.
        """
    @property
    def mark_out_pos(self) -> int:
        """
        Timeline position of the mark-out; meaningful only when mark_out is set.
        """
    @property
    def name(self) -> str:
        """
        Name of the clip.
        """
    @property
    def note(self) -> str:
        """
        Note text of the clip.
        """
class VorlenLayer:
    """
    One layer of a clip: its header (names, timing, modes, opacity, flags) and its frames.
    
    Frames are decoded on request: cache_layer() (or a with block) decodes every frame of
    the layer and keeps it until release_layer(); get_frame(n) and layer[n] copy one out
    as a (height, width, 4) uint8 RGBA array, or give None for a frame not decoded.
    It cannot be constructed from Python.
    """
    class PositionedFrames:
        """
        Iterator of (position, frame) pairs in timeline order (VorlenLayer.frames()).
        """
        def __iter__(self) -> VorlenLayer.PositionedFrames:
            """
            Returns the iterator itself.
            """
        def __next__(self) -> tuple[int, numpy.typing.NDArray[numpy.uint8] | None]:
            """
            The next (position, array) pair; the array is None where the frame has no pixels.
            """
    class LayerFrames:
        """
        Iterator of a layer's frames in order (iter(layer)).
        """
        def __iter__(self) -> VorlenLayer.LayerFrames:
            """
            Returns the iterator itself.
            """
        def __next__(self) -> numpy.typing.NDArray[numpy.uint8] | None:
            """
            The next frame's array, or None where the frame has no pixels.
            """
    def get_frame(self, frame_index: typing.SupportsInt | typing.SupportsIndex, /) -> numpy.typing.NDArray[numpy.uint8] | None:
        """
        The frame shown at this timeline position, as a new (height, width, 4) uint8 RGBA array.
        
        Positions before the first or after the last frame follow repeat_in_type and
        repeat_out_type; where those show nothing the array is all zeros. Returns None when the
        frame has not been decoded (call cache_layer() first) or could not be decoded.
        """
    def __enter__(self) -> VorlenLayer:
        """
        Decodes the layer's frames (cache_layer()); returns the layer.
        """
    def __exit__(self, *args: object) -> None:
        """
        Drops the decoded frames (release_layer()); exceptions are not suppressed.
        """
    def __getitem__(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> numpy.typing.NDArray[numpy.uint8] | None:
        """
        The same as get_frame(n).
        """
    def __iter__(self) -> VorlenLayer.LayerFrames:
        """
        Iterates the arrays of frames(): the frame of each of the layer's own entries, in order.
        """
    def __repr__(self) -> str:
        """
        <VorlenLayer "NAME" containing N frames>.
        """
    def __str__(self) -> str:
        """
        The layer header as text, one line per field.
        """
    def _repr_png_(self) -> bytes | None:
        """
        A strip of the layer's own entries (frame_offset onwards) as PNG bytes, for notebooks:
        its row of its clip's contact sheet, cells 64 pixels on the long side. None once the file
        is closed or gone.
        """
    def cache_layer(self) -> VorlenLayer:
        """
        Decodes every frame of the layer (on all cores, see VORLEN_THREADS) and keeps them until
        release_layer(); returns the layer. Other threads run meanwhile; Ctrl-C raises
        KeyboardInterrupt, keeping the frames decoded so far.
        """
    def exposures(self, start: typing.SupportsInt | typing.SupportsIndex | None = None, stop: typing.SupportsInt | typing.SupportsIndex | None = None) -> list[int | None]:
        """
        For each timeline position of [start, stop), by default the clip's frame_range, the index
        in the layer's own entries of the stored frame (a DBOD or SRAW entry) whose pixels the
        position shows, with repeats, loops, ping-pong, random runs, holds and the repeat-in and
        repeat-out modes resolved as read_frame() resolves them; None where the layer shows
        nothing. Decodes no pixels. ValueError when an end left out makes the span longer than
        1,048,576 positions.
        """
    def frames(self, start: typing.SupportsInt | typing.SupportsIndex | None = None, stop: typing.SupportsInt | typing.SupportsIndex | None = None) -> VorlenLayer.PositionedFrames:
        """
        An iterator of (position, array) pairs in timeline order over [start, stop), by default
        the layer's own entries (frame_offset up to frame_offset plus their number). Frames are
        read as read_frame() reads them, so a layer of any length iterates within the file's
        cache_bytes budget; the array is None where a frame's data is damaged.
        """
    def read_frame(self, frame: typing.SupportsInt | typing.SupportsIndex) -> numpy.typing.NDArray[numpy.uint8] | None:
        """
        The frame shown at this timeline position as a new (height, width, 4) uint8 RGBA array,
        decoding only what it needs: its stored frame and the earlier frames whose blocks it
        references. Positions resolve as in get_frame. Frames held by cache_layer() are used as
        they are; others are decoded and kept within the file's cache_bytes budget.
        
        Returns None where the frame's data is damaged. Raises ValueError on a closed file and
        KeyboardInterrupt when Ctrl-C arrives during a long decode. Other threads run meanwhile.
        """
    def release_layer(self) -> VorlenLayer:
        """
        Drops the layer's decoded frames; returns the layer.
        """
    @property
    def blend_mode(self) -> BlendMode:
        """
        How the layer combines with the layers below it.
        """
    @property
    def first_frame_num(self) -> int:
        """
        First frame number, as stored in the layer header.
        """
    @property
    def frame_offset(self) -> int:
        """
        Timeline position at which the layer's first frame is shown (may be negative).
        """
    @property
    def frames_amount(self) -> int:
        """
        Number of frames, as stored in the layer header.
        """
    @property
    def group_id(self) -> int:
        """
        Group the layer belongs to.
        """
    @property
    def invisible(self) -> bool:
        """
        Whether the layer is hidden.
        """
    @property
    def lighttable(self) -> bool:
        """
        Whether the layer is shown on the light table.
        """
    @property
    def locked(self) -> bool:
        """
        Whether the layer is locked.
        """
    @property
    def name(self) -> str:
        """
        Name of the layer.
        """
    @property
    def name_ascii(self) -> str:
        """
        The layer's name in ASCII, as stored beside the name.
        """
    @property
    def opacity(self) -> float:
        """
        Opacity in percent, 0 to 100.
        """
    @property
    def position_locked(self) -> bool:
        """
        Whether the layer's position is locked.
        """
    @property
    def preserve_trans(self) -> bool:
        """
        Whether the layer preserves transparency.
        """
    @property
    def repeat_in_type(self) -> RepeatMode:
        """
        What the layer shows before its first frame.
        """
    @property
    def repeat_out_type(self) -> RepeatMode:
        """
        What the layer shows after its last frame.
        """
    @property
    def stencil(self) -> bool:
        """
        Whether the layer is a stencil.
        """
__version__: str

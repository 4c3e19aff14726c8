"""Writer of synthetic Vorlen project files (".vorlen") for tests, demos and benchmarks.

Low level, each returning bytes: header_text, header_block, image_block, chunk,
zlib_stream, run_stream, dbod_data, sraw_data, sraw_pixel_record,
sraw_reference_record, frame_chunk, repeat_payload.
High level: DbodFrame, SrawFrame, RepeatFrame, RawBytes, Layer, Clip, Project.
Test pixels: gradient, solid.
"""

from .blocks import SYNC, chunk, header_block, header_text, image_block, split_bytes, u32, zlib_stream
from .frames import (
    FRAME_HEAD_SIZE,
    DbodFrame,
    RawBytes,
    RepeatFrame,
    SrawFrame,
    block_place,
    dbod_data,
    frame_chunk,
    frame_head,
    repeat_payload,
    sraw_data,
    sraw_pixel_record,
    sraw_reference_record,
)
from .pixels import gradient, run_stream, solid
from .project import PASSED_BLOCK, Clip, Layer, Part, Project, tokens_of
from .timeline import UndefinedResult, compose_sraw, expected_contents, expected_sources

__all__ = [
    "SYNC", "chunk", "header_block", "header_text", "image_block", "split_bytes", "u32", "zlib_stream",
    "FRAME_HEAD_SIZE", "DbodFrame", "RawBytes", "RepeatFrame", "SrawFrame", "block_place", "dbod_data",
    "frame_chunk", "frame_head", "repeat_payload", "sraw_data", "sraw_pixel_record", "sraw_reference_record",
    "gradient", "run_stream", "solid",
    "PASSED_BLOCK", "Clip", "Layer", "Part", "Project", "tokens_of",
    "UndefinedResult", "compose_sraw", "expected_contents", "expected_sources",
]

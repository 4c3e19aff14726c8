#pragma once
// The exchange digital timesheet (XDTS, version 5) of a clip: <clip>/<clip>.xdts, the
// line "exchangeDigitalTimeSheet Save Data" and then one JSON object, with one time table
// of the exported positions (frame 0 the first of them) holding a cell field with a
// track per layer (trackNo 0 the bottom layer, stack_order). A track lists a value only
// where its drawing changes: the drawing's number, or SYMBOL_NULL_CELL where the layer
// comes to show nothing. Each track's drawings lie beside the sheet as
// <track>/<track>.<nnnn>.png, numbered from 1 in stored order, identical pictures under
// one number; the track's name in the sheet is its folder's name.

#include <span>
#include <string>

#include "export/interchange/clip_drawings.hpp"
#include "export/interchange/clip_export.hpp"

class OutputFolder;

inline constexpr const char* xdts_first_line = "exchangeDigitalTimeSheet Save Data";
inline constexpr const char* xdts_null_cell = "SYMBOL_NULL_CELL";

// The file name of drawing `number` of a track: <track>.<number, four digits>.png.
std::string xdts_drawing_name(const std::string& track, std::uint64_t number);

// The sheet's text over the clip's drawings (clip_drawings, named by their numbers).
std::string xdts_document(const ClipExport& clip, std::span<const LayerDrawings> layers);

// Writes `out`/<folder>/<folder>.xdts and the drawings below it; the sheet's path is
// <folder>/<folder>.xdts. Throws OutputError and what reading the frames throws,
// length_error for an export of no positions.
ExportedClip write_xdts(const ClipExport& clip, const OutputFolder& out, const std::string& folder);

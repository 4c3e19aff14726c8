#pragma once
// Open Cel Animation (OCA 1.1.1): a clip as a folder <clip>.oca holding the document
// <clip>.oca (JSON) and, in a folder per layer, each drawing once as a PNG file. Layers
// are listed bottom first (stack_order). Each layer's frames cover the exported
// positions: a frame per run of positions that show one drawing, with frameNumber the
// timeline position where it starts and duration the run's length; runs where the layer
// shows nothing are "_blank" frames with an empty fileName. startTime and endTime are the
// first and the last exported position (endTime included).

#include <cstdint>
#include <span>
#include <string>

#include "export/interchange/clip_drawings.hpp"
#include "export/interchange/clip_export.hpp"
#include "layer/modes.hpp"

class OutputFolder;

inline constexpr const char* oca_version = "1.1.1";

// The OCA name of our blend mode where the formula is the same, else "normal" (the mode
// itself is kept in the layer under "vorlenBlendMode").
const char* oca_blending_mode(blendmode_t mode);

// The document's text over the clip's drawings (clip_drawings, named "<folder>/<file>").
std::string oca_document(const ClipExport& clip, std::span<const LayerDrawings> layers);

// Writes the clip as `out`/<folder>.oca/: the document <folder>.oca and the drawings
// below it; the document's path is <folder>.oca/<folder>.oca. Throws OutputError and
// what reading the frames throws, length_error for an export of no positions.
ExportedClip write_oca(const ClipExport& clip, const OutputFolder& out, const std::string& folder);

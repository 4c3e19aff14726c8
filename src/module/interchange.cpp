// VorlenClip.write_oca() and write_xdts(): a clip written to the interchange formats, as
// vorlen-dump --oca and --xdts write it.

#include <fmt/format.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "data/clip.hpp"
#include "layer/layer.hpp"
#include "export/interchange/clip_drawings.hpp"
#include "export/interchange/oca.hpp"
#include "export/interchange/xdts.hpp"
#include "export/output/output_folder.hpp"
#include "module/py_objects.hpp"

namespace {

// ValueError for an empty list and for a name that no layer of the clip has.
void check_layer_names(const Clip& clip, const std::vector<std::string>& names) {
    if (names.empty()) throw py::value_error("layers names no layer: give None for all");
    for (const std::string& name : names) {
        const bool found = std::any_of(clip.layers.begin(), clip.layers.end(), [&](const auto& layer) {
            return layer && layers_named({name})(*layer);
        });
        if (!found) throw py::value_error(fmt::format("layer \"{}\" is not in the clip", name));
    }
}

using ClipWriter = ExportedClip (*)(const ClipExport&, const OutputFolder&, const std::string&);

// Writes the clip over [start, stop) below `folder` with `writer`; the document's path.
std::filesystem::path write_clip(const PyClip& self, const std::filesystem::path& folder,
                                 std::optional<std::int64_t> start, std::optional<std::int64_t> stop,
                                 std::optional<std::vector<std::string>> layers, ClipWriter writer) {
    auto owner = lock_parent(self.parent);
    if (layers) check_layer_names(*owner->file->clips.at(self.clip_index), *layers);
    const std::string version = py::str(py::module_::import("Vorlen").attr("__version__"));
    ExportedClip exported;
    try {
        owner->decode([&](DecodeControl& control) {
            owner->check_readable();
            File& file = *owner->file;
            const Clip& clip = *file.clips.at(self.clip_index);
            ClipExport request;
            request.info = &file.info;
            request.clip = &clip;
            request.span = clip_span(clip, start, stop);
            request.app_version = version;
            request.choose = layers_named(layers.value_or(std::vector<std::string>{}));
            request.fetch_for = [&owner, &control](Layer& layer) -> FrameFetch {
                return [&owner, &control, &layer](std::int64_t position) -> FramePixels {
                    const std::shared_ptr<const Frame> frame = owner->reader.read(layer, position, control);
                    return frame ? own_pixels(*frame) : nullptr;
                };
            };
            const OutputFolder out = OutputFolder::open(folder, true);
            exported = writer(request, out, clip_folder_names(file.clips).at(self.clip_index));
        });
    } catch (const OutputError& e) {
        const py::object error = py::reinterpret_steal<py::object>(
            PyObject_CallFunction(PyExc_OSError, "is", e.code().value(), e.what()));
        if (error) PyErr_SetObject(PyExc_OSError, error.ptr());
        throw py::error_already_set();
    }
    return folder / exported.document;
}

}  // namespace

void register_interchange(ClipClass& cls) {
    cls.def(
        "write_oca",
        [](const PyClip& self, const std::filesystem::path& folder, std::optional<std::int64_t> start,
           std::optional<std::int64_t> stop, std::optional<std::vector<std::string>> layers) {
            return write_clip(self, folder, start, stop, std::move(layers), &write_oca);
        },
        py::arg("folder"), py::arg("start") = py::none(), py::arg("stop") = py::none(), py::kw_only(),
        py::arg("layers") = py::none(),
        "Writes the clip over [start, stop), by default its frame_range, as an Open Cel Animation\n"
        "folder as vorlen-dump --oca does: folder/<clip>.oca/ holding the document <clip>.oca and\n"
        "each drawing once, in a folder per layer (the clip's name made path-safe, \" (2)\" after\n"
        "a clip of the same name). layers, a list of layer names (or ASCII names), writes those\n"
        "layers only. Creates folder if missing; returns the document's path.\n"
        "Decodes the frames it writes, as read_frame() does; other threads run meanwhile.\n"
        "ValueError for a span of no positions or of more than 1,048,576; OSError when the\n"
        "files cannot be written.");
    cls.def(
        "write_xdts",
        [](const PyClip& self, const std::filesystem::path& folder, std::optional<std::int64_t> start,
           std::optional<std::int64_t> stop, std::optional<std::vector<std::string>> layers) {
            return write_clip(self, folder, start, stop, std::move(layers), &write_xdts);
        },
        py::arg("folder"), py::arg("start") = py::none(), py::arg("stop") = py::none(), py::kw_only(),
        py::arg("layers") = py::none(),
        "Writes the clip over [start, stop), by default its frame_range, as an exchange digital\n"
        "timesheet as vorlen-dump --xdts does: folder/<clip>/<clip>.xdts and each track's\n"
        "drawings as folder/<clip>/<track>/<track>.<nnnn>.png; layers as for write_oca().\n"
        "Creates folder if missing; returns the sheet's path. Decodes the frames it writes, as read_frame() does.\n"
        "ValueError for a span of no positions or of more than 1,048,576; OSError when the\n"
        "files cannot be written.");
}

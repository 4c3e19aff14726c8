#include <fmt/format.h>
#include <pybind11/stl.h>

#include "data/clip.hpp"
#include "diagnostics/exposure_sheet.hpp"
#include "layer/clip_frame_range.hpp"
#include "layer/exposures.hpp"
#include "layer/layer.hpp"
#include "module/py_objects.hpp"

Held<const Clip> PyClip::get_clip() const {
    auto owner = lock_parent(parent);
    const auto& clips = owner->file->clips;
    if (clip_index >= clips.size()) throw py::index_error("Clip is inaccessible / out of bounds.");
    const Clip* record = clips[clip_index];
    return {std::move(owner), record};
}

std::shared_ptr<PyLayer> PyClip::layer_at(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= layer_wrappers.size()) {
        throw py::index_error("Requested layer out of range.");
    }
    return layer_wrappers[static_cast<std::size_t>(index)];
}

std::string PyClip::str() const { return get_clip()->info_text(); }

std::string PyClip::repr() const {
    const std::size_t layers = layer_wrappers.size();
    return fmt::format("<VorlenClip \"{}\" containing {} layers>", get_clip()->name, layers);
}

namespace {

template <typename T>
void field(ClipClass& cls, const char* name, T Clip::*member, const char* doc) {
    def_readonly_property(
        cls, name, [member](const PyClip& self) -> T { return (*self.get_clip()).*member; }, doc);
}

// A Python range object; the binding shows its type as "range" in signatures.
class py_range : public py::object {
public:
    PYBIND11_OBJECT_DEFAULT(py_range, py::object, PyRange_Check)
};

}  // namespace

namespace pybind11::detail {
template <>
struct handle_type_name<py_range> {
    static constexpr auto name = const_name("range");
};
}  // namespace pybind11::detail

namespace {

// The stop is one past the last position, added in Python integers: the last position
// may be the largest 64-bit value.
py_range frame_range(const PyClip& self) {
    const auto shown = clip_frame_range(*self.get_clip());
    const py::object range = py::module_::import("builtins").attr("range");
    if (!shown) return py_range(range(0));
    return py_range(range(shown->first, py::int_(shown->last) + py::int_(1)));
}

// exposure.json (or .csv) of the clip over [start, stop), each stored frame shown named once as
// the "each drawing once" dump names it; decodes what it compares through the file's reader.
std::string exposure_sheet(const PyClip& self, std::optional<std::int64_t> start, std::optional<std::int64_t> stop,
                           const std::string& format) {
    if (format != "json" && format != "csv")
        throw py::value_error(fmt::format("format must be \"json\" or \"csv\", not \"{}\"", format));
    auto owner = lock_parent(self.parent);
    std::string text;
    owner->decode([&](DecodeControl& control) {
        owner->check_readable();
        File& file = *owner->file;
        const Clip& clip = *file.clips.at(self.clip_index);
        const PositionSpan span = position_span(clip, start, stop);
        std::vector<std::int64_t> positions;
        positions.reserve(span.count);
        for (std::uint64_t i = 0; i < span.count; ++i)
            positions.push_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(span.first) + i));
        const auto fetch_for = [&](Layer& layer) -> FrameFetch {
            return [&owner, &control, &layer](std::int64_t position) -> FramePixels {
                const std::shared_ptr<const Frame> frame = owner->reader.read(layer, position, control);
                return frame ? std::make_shared<const std::vector<std::uint8_t>>(frame->to_vector()) : nullptr;
            };
        };
        const std::vector<SheetLayer> layers =
            sheet_layers(clip, positions, fetch_for, [](const Layer&, const UniqueFrame&) {});
        text = format == "csv" ? exposure_csv(layers, positions) : exposure_json(file.info, clip, self.clip_index, layers, positions);
    });
    return text;
}

}  // namespace

void register_clip(ClipClass& cls) {
    field(cls, "name", &Clip::name, "Name of the clip.");
    field(cls, "dialog", &Clip::dialog, "Dialog text of the clip.");
    field(cls, "action", &Clip::action, "Action text of the clip.");
    field(cls, "note", &Clip::note, "Note text of the clip.");
    field(cls, "mark_in", &Clip::mark_in, "Whether the clip's mark-in is set.");
    field(cls, "mark_in_pos", &Clip::mark_in_pos,
          "Timeline position of the mark-in; meaningful only when mark_in is set.");
    field(cls, "mark_out", &Clip::mark_out, "Whether the clip's mark-out is set.");
    field(cls, "mark_out_pos", &Clip::mark_out_pos,
          "Timeline position of the mark-out; meaningful only when mark_out is set.");
    field(cls, "hidden", &Clip::hidden, "Whether the clip is hidden.");
    field(cls, "color_idx", &Clip::color_idx, "Colour index of the clip (a stored -1 reads as 2**64 - 1).");
    // No parent check: the layer objects outlive their file and raise on every data access.
    def_readonly_property(
        cls, "layers", [](const PyClip& self) { return self.layer_wrappers; },
        "The clip's layers, in file order (a new list on every read).");
    cls.def("__getitem__", &PyClip::layer_at, "The layer at this zero-based position; IndexError past the end.");
    cls.def("__str__", &PyClip::str, "The clip record as text, one line per field.");
    cls.def("__repr__", &PyClip::repr, "<VorlenClip \"NAME\" containing N layers>.");
    cls.def("exposure_sheet", &exposure_sheet, py::arg("start") = py::none(), py::arg("stop") = py::none(),
            py::arg("format") = "json",
            "The clip's exposure sheet over [start, stop), by default its frame_range, as the text of\n"
            "exposure.json (format=\"json\") or exposure.csv (format=\"csv\") that vorlen-dump --unique\n"
            "writes: the project's size and frame rate, the clip's marks and range, and per layer its\n"
            "header and the runs of positions that show one picture file, <name_ascii>_e<entry>.png,\n"
            "one per distinct stored frame (stored frames with identical pixels share the first one's\n"
            "file). The CSV has one row per position and one column per layer. Decodes the stored\n"
            "frames it names, as read_frame() does; other threads run meanwhile. ValueError for\n"
            "another format.");
    def_readonly_property(cls, "frame_range", frame_range,
                          "The timeline positions the clip shows, as a range.\n\n"
                          "From mark_in_pos to mark_out_pos inclusive when both marks are set (empty when the\n"
                          "mark-out lies before the mark-in); otherwise from the first to the last position\n"
                          "that the layers' own frames cover (a layer's frames start at its frame_offset;\n"
                          "repeat modes do not widen it). Empty for a clip without layers or frames.");
}

#include <cstdint>
#include <limits>
#include <span>

#include <fmt/format.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "buffer/buffer.hpp"
#include "container/format_error.hpp"
#include "data/clip.hpp"
#include "layer/layer.hpp"
#include "module/py_objects.hpp"

Held<Layer> PyLayer::get_layer() const {
    auto owner = lock_parent(parent);
    const auto& clips = owner->file->clips;
    if (clip_index >= clips.size()) throw py::index_error("Clip index is inaccessible / out of bounds.");
    const auto& layers = clips[clip_index]->layers;
    if (layer_index >= layers.size()) throw py::index_error("Layer index is inaccessible / out of bounds.");
    Layer* record = layers[layer_index].get();
    return {std::move(owner), record};
}

std::shared_ptr<PyLayer> PyLayer::cache_layer() {
    const auto layer = get_layer();
    // The frame buffers read their chunks straight from the mapping, which close() released.
    if (!layer.owner->mapping.is_open()) throw py::value_error("I/O operation on closed file.");
    layer->cache_layer_contents();
    return shared_from_this();
}

std::shared_ptr<PyLayer> PyLayer::release_layer() {
    get_layer()->clear_layer_contents();
    return shared_from_this();
}

py::object PyLayer::get_frame(std::int64_t frame_index) const {
    const auto layer = get_layer();
    if (const frame_cache* frame = layer->get_cache_at_frame(frame_index); frame == nullptr || !frame->has_value()) {
        return py::none();
    }

    const FileInfo& info = layer.owner->file->info;
    // The load bounds width x height x 4, but a size with one side 0 passes that bound
    // whatever the other side holds, and numpy takes each side as a signed size.
    constexpr auto max_dimension = static_cast<std::uint64_t>(std::numeric_limits<py::ssize_t>::max() / 4);
    if (info.width > max_dimension || info.height > max_dimension) {
        throw format_error(
            fmt::format("project image size {} x {} is too large for a frame array", info.width, info.height));
    }
    py::array_t<std::uint8_t> out(
        {static_cast<py::ssize_t>(info.height), static_cast<py::ssize_t>(info.width), py::ssize_t{4}});

    // Making the array may run Python code (a garbage collection), which could release
    // this layer: look the frame up again before reading it.
    const frame_cache* frame = layer->get_cache_at_frame(frame_index);
    if (frame == nullptr || !frame->has_value()) return py::none();
    copy_frame(**frame, std::span<std::uint8_t>(out.mutable_data(), static_cast<std::size_t>(out.size())));
    return out;
}

std::string PyLayer::str() const { return get_layer()->info_text(); }

std::string PyLayer::repr() const {
    const auto frames = get_layer()->frames_amount;
    return fmt::format("<VorlenLayer \"{}\" containing {} frames>", get_layer()->name, frames);
}

namespace {

template <typename T>
void field(LayerClass& cls, const char* name, T Layer::*member, const char* doc) {
    def_readonly_property(
        cls, name, [member](const PyLayer& self) -> T { return (*self.get_layer()).*member; }, doc);
}

}  // namespace

void register_layer(LayerClass& cls) {
    field(cls, "name", &Layer::name, "Name of the layer.");
    field(cls, "name_ascii", &Layer::name_ascii, "The layer's name in ASCII, as stored beside the name.");
    field(cls, "first_frame_num", &Layer::first_frame_num, "First frame number, as stored in the layer header.");
    field(cls, "frame_offset", &Layer::frame_offset,
          "Timeline position at which the layer's first frame is shown (may be negative).");
    field(cls, "frames_amount", &Layer::frames_amount, "Number of frames, as stored in the layer header.");
    field(cls, "blend_mode", &Layer::blend_mode, "How the layer combines with the layers below it.");
    field(cls, "repeat_in_type", &Layer::repeat_in_type, "What the layer shows before its first frame.");
    field(cls, "repeat_out_type", &Layer::repeat_out_type, "What the layer shows after its last frame.");
    field(cls, "group_id", &Layer::group_id, "Group the layer belongs to.");
    field(cls, "opacity", &Layer::opacity, "Opacity in percent, 0 to 100.");
    field(cls, "invisible", &Layer::invisible, "Whether the layer is hidden.");
    field(cls, "lighttable", &Layer::lighttable, "Whether the layer is shown on the light table.");
    field(cls, "stencil", &Layer::stencil, "Whether the layer is a stencil.");
    field(cls, "locked", &Layer::locked, "Whether the layer is locked.");
    field(cls, "position_locked", &Layer::position_locked, "Whether the layer's position is locked.");
    field(cls, "preserve_trans", &Layer::preserve_trans, "Whether the layer preserves transparency.");
    cls.def("__str__", &PyLayer::str, "The layer header as text, one line per field.");
    cls.def("__repr__", &PyLayer::repr, "<VorlenLayer \"NAME\" containing N frames>.");
    cls.def("cache_layer", &PyLayer::cache_layer,
            "Decodes every frame of the layer and keeps them until release_layer(); returns the layer.");
    cls.def("release_layer", &PyLayer::release_layer, "Drops the layer's decoded frames; returns the layer.");
    cls.def("get_frame", &PyLayer::get_frame, py::arg("frame index"),
            "The frame shown at this timeline position, as a new (height, width, 4) uint8 RGBA array.\n\n"
            "Positions before the first or after the last frame follow repeat_in_type and\n"
            "repeat_out_type; where those show nothing the array is all zeros. Returns None when the\n"
            "frame has not been decoded (call cache_layer() first) or could not be decoded.");
    cls.def("__getitem__", &PyLayer::get_frame, "The same as get_frame(n).");
    cls.def("__enter__", &PyLayer::cache_layer, "Decodes the layer's frames (cache_layer()); returns the layer.");
    cls.def(
        "__exit__", [](PyLayer& self, const py::args&) { self.release_layer(); },
        "Drops the decoded frames (release_layer()); exceptions are not suppressed.");
}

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
    layer.owner->check_unchanged();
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
void field(LayerClass& cls, const char* name, T Layer::*member) {
    def_readonly_property(cls, name, [member](const PyLayer& self) -> T { return (*self.get_layer()).*member; });
}

}  // namespace

void register_layer(LayerClass& cls) {
    field(cls, "name", &Layer::name);
    field(cls, "name_ascii", &Layer::name_ascii);
    field(cls, "first_frame_num", &Layer::first_frame_num);
    field(cls, "frame_offset", &Layer::frame_offset);
    field(cls, "frames_amount", &Layer::frames_amount);
    field(cls, "blend_mode", &Layer::blend_mode);
    field(cls, "repeat_in_type", &Layer::repeat_in_type);
    field(cls, "repeat_out_type", &Layer::repeat_out_type);
    field(cls, "group_id", &Layer::group_id);
    field(cls, "opacity", &Layer::opacity);
    field(cls, "invisible", &Layer::invisible);
    field(cls, "lighttable", &Layer::lighttable);
    field(cls, "stencil", &Layer::stencil);
    field(cls, "locked", &Layer::locked);
    field(cls, "position_locked", &Layer::position_locked);
    field(cls, "preserve_trans", &Layer::preserve_trans);
    cls.def("__str__", &PyLayer::str);
    cls.def("__repr__", &PyLayer::repr);
    cls.def("cache_layer", &PyLayer::cache_layer);
    cls.def("release_layer", &PyLayer::release_layer);
    cls.def("get_frame", &PyLayer::get_frame, py::arg("frame index"));
    cls.def("__getitem__", &PyLayer::get_frame);
    cls.def("__enter__", &PyLayer::cache_layer);
    cls.def("__exit__", [](PyLayer& self, const py::args&) { self.release_layer(); });
}

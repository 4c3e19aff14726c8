#include <fmt/format.h>
#include <pybind11/stl.h>

#include "data/clip.hpp"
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
void field(ClipClass& cls, const char* name, T Clip::*member) {
    def_readonly_property(cls, name, [member](const PyClip& self) -> T { return (*self.get_clip()).*member; });
}

}  // namespace

void register_clip(ClipClass& cls) {
    field(cls, "name", &Clip::name);
    field(cls, "dialog", &Clip::dialog);
    field(cls, "action", &Clip::action);
    field(cls, "note", &Clip::note);
    field(cls, "mark_in", &Clip::mark_in);
    field(cls, "mark_in_pos", &Clip::mark_in_pos);
    field(cls, "mark_out", &Clip::mark_out);
    field(cls, "mark_out_pos", &Clip::mark_out_pos);
    field(cls, "hidden", &Clip::hidden);
    field(cls, "color_idx", &Clip::color_idx);
    // No parent check: the layer objects outlive their file and raise on every data access.
    def_readonly_property(cls, "layers", [](const PyClip& self) { return self.layer_wrappers; });
    cls.def("__getitem__", &PyClip::layer_at);
    cls.def("__str__", &PyClip::str);
    cls.def("__repr__", &PyClip::repr);
}

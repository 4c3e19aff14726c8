#include <filesystem>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <pybind11/stl.h>

#include "container/file_errors.hpp"
#include "data/clip.hpp"
#include "layer/layer.hpp"
#include "module/py_objects.hpp"

std::shared_ptr<PyVorlenFile> lock_parent(const std::weak_ptr<PyVorlenFile>& parent) {
    auto file = parent.lock();
    if (!file) throw py::value_error("Parent Vorlen File object not valid anymore.");
    return file;
}

PyVorlenFile::PyVorlenFile(py::object path) {
    const py::object path_type = py::module_::import("pathlib").attr("Path");
    py::str text;
    if (py::isinstance(path, path_type)) {
        text = py::str(path);
    } else if (py::isinstance<py::str>(path)) {
        text = py::reinterpret_borrow<py::str>(path);
    } else {
        throw std::invalid_argument("Expected a pathlib.Path or str.");
    }
    // Strict UTF-8: a text with lone surrogates raises Python's encoding error here.
    const auto utf8 = static_cast<std::string>(text);
    const std::filesystem::path fs_path(utf8);

    const auto status = std::filesystem::status(fs_path);
    if (!std::filesystem::exists(status)) throw py::value_error("Given path does not exist.");
    if (!std::filesystem::is_regular_file(status)) throw py::value_error("Given path is not a file.");
    if (fs_path.extension() != ".vorlen") {
        throw py::value_error("Given path needs to point to a '*.vorlen' file.");
    }

    mio::mmap_source mapped(utf8);
    mapping = std::move(mapped);
    source_path = utf8;
    // File keeps spans into the member mapping, which stays in place from here on.
    try {
        file = std::make_shared<File>(mapping);
    } catch (const not_a_project_error& e) {
        throw not_a_project_error(fmt::format("{}: {}", utf8, e.what()));
    }
}

void PyVorlenFile::check_unchanged() const {
    try {
        file->check_mapping_unchanged();
    } catch (const file_changed_error& e) {
        throw file_changed_error(source_path, e.what());
    }
}

PyVorlenFile::~PyVorlenFile() { close(); }

void PyVorlenFile::build_clip_wrappers() {
    if (clips_built) return;
    const std::weak_ptr<PyVorlenFile> self = weak_from_this();
    for (std::size_t j = 0; j < file->clips.size(); ++j) {
        auto clip = std::make_shared<PyClip>(self, j);
        for (std::size_t i = 0; i < file->clips[j]->layers.size(); ++i) {
            clip->layer_wrappers.push_back(std::make_shared<PyLayer>(self, j, i));
        }
        clip_wrappers.push_back(std::move(clip));
    }
    clips_built = true;
}

void PyVorlenFile::close() {
    if (file) {
        for (Clip* clip : file->clips) {
            for (const auto& layer : clip->layers) layer->clear_layer_contents();
        }
    }
    mapping.unmap();
}

PyFileInfo PyVorlenFile::info() { return PyFileInfo(weak_from_this()); }

std::vector<std::shared_ptr<PyClip>> PyVorlenFile::clips() {
    build_clip_wrappers();
    return clip_wrappers;
}

std::shared_ptr<PyClip> PyVorlenFile::clip_at(std::size_t index) {
    build_clip_wrappers();
    if (index >= clip_wrappers.size()) throw py::index_error("Clip index out of range");
    return clip_wrappers[index];
}

std::string PyVorlenFile::repr() const { return fmt::format("<VorlenFile sourced from: {}>", source_path); }

void register_file(FileClass& cls) {
    cls.def(py::init<py::object>(), py::arg("path"));
    def_readonly_property(cls, "info", [](PyVorlenFile& self) { return self.info(); });
    def_readonly_property(cls, "clips", [](PyVorlenFile& self) { return self.clips(); });
    cls.def("__repr__", &PyVorlenFile::repr);
    cls.def("__getitem__", &PyVorlenFile::clip_at);
    cls.def("close", &PyVorlenFile::close);
    cls.def("__enter__", [](PyVorlenFile& self) { return self.shared_from_this(); });
    cls.def("__exit__", [](PyVorlenFile& self, const py::args&) { self.close(); });
}

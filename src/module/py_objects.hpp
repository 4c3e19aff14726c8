#pragma once
// The native objects behind the module's Python classes. A VorlenFile owns the
// mapping and the File; clip, layer and file-information objects hold their file
// only weakly and find their data again by index, so nothing but the VorlenFile
// keeps a project (and its mapping) alive.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "container/file.hpp"
#include "container/mmap.hpp"

class Clip;
class FileInfo;
class Layer;

namespace py = pybind11;

class PyClip;
class PyLayer;
class PyFileInfo;

// A record reached through a wrapper's parent. Holding it keeps the file object,
// and with it the record and the mapping, alive while the record is in use.
template <typename T>
struct Held {
    std::shared_ptr<class PyVorlenFile> owner;
    T* record;

    T* operator->() const noexcept { return record; }
    T& operator*() const noexcept { return *record; }
};

class PyVorlenFile : public std::enable_shared_from_this<PyVorlenFile> {
public:
    std::string source_path;
    mio::mmap_source mapping;
    std::shared_ptr<File> file;
    bool clips_built = false;
    std::vector<std::shared_ptr<PyClip>> clip_wrappers;

    explicit PyVorlenFile(py::object path);
    ~PyVorlenFile();
    PyVorlenFile(const PyVorlenFile&) = delete;
    PyVorlenFile& operator=(const PyVorlenFile&) = delete;

    void build_clip_wrappers();
    void close();
    // Before pixels are read from the mapping: raises OSError (ESTALE, naming the file)
    // when the file was cut short or extended in place since it was mapped.
    void check_unchanged() const;

    PyFileInfo info();
    std::vector<std::shared_ptr<PyClip>> clips();
    std::shared_ptr<PyClip> clip_at(std::size_t index);
    std::string repr() const;
};

// The parent check of every wrapper: ValueError once the file object is gone.
std::shared_ptr<PyVorlenFile> lock_parent(const std::weak_ptr<PyVorlenFile>& parent);

class PyFileInfo {
public:
    std::weak_ptr<PyVorlenFile> parent;

    explicit PyFileInfo(std::weak_ptr<PyVorlenFile> parent) : parent(std::move(parent)) {}

    Held<const FileInfo> get_info() const;
    std::string str() const;
    std::string repr() const;
};

class PyClip : public std::enable_shared_from_this<PyClip> {
public:
    std::weak_ptr<PyVorlenFile> parent;
    std::size_t clip_index = 0;
    std::vector<std::shared_ptr<PyLayer>> layer_wrappers;

    PyClip(std::weak_ptr<PyVorlenFile> parent, std::size_t clip_index)
        : parent(std::move(parent)), clip_index(clip_index) {}

    Held<const Clip> get_clip() const;
    std::shared_ptr<PyLayer> layer_at(std::int32_t index) const;
    std::string str() const;
    std::string repr() const;
};

class PyLayer : public std::enable_shared_from_this<PyLayer> {
public:
    std::weak_ptr<PyVorlenFile> parent;
    std::size_t clip_index = 0;
    std::size_t layer_index = 0;

    PyLayer(std::weak_ptr<PyVorlenFile> parent, std::size_t clip_index, std::size_t layer_index)
        : parent(std::move(parent)), clip_index(clip_index), layer_index(layer_index) {}

    Held<Layer> get_layer() const;
    std::shared_ptr<PyLayer> cache_layer();
    std::shared_ptr<PyLayer> release_layer();
    py::object get_frame(std::int64_t frame_index) const;
    std::string str() const;
    std::string repr() const;
};

using FileClass = py::class_<PyVorlenFile, std::shared_ptr<PyVorlenFile>>;
using FileInfoClass = py::class_<PyFileInfo>;
using ClipClass = py::class_<PyClip, std::shared_ptr<PyClip>>;
using LayerClass = py::class_<PyLayer, std::shared_ptr<PyLayer>>;

// Every property is read-only in one way: its setter takes no value, so Python's
// call with the instance and the new value fails with TypeError and changes nothing.
template <typename Class, typename Getter>
void def_readonly_property(Class& cls, const char* name, Getter&& getter) {
    cls.def_property(name, std::forward<Getter>(getter), py::cpp_function([]() {}));
}

// The classes are created first, in the module's order, and given their members
// afterwards, so that every signature names the Python classes it returns.
void register_enums(py::module_& m);
void register_file(FileClass& cls);
void register_file_info(FileInfoClass& cls);
void register_clip(ClipClass& cls);
void register_layer(LayerClass& cls);

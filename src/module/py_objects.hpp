#pragma once
// The native objects behind the module's Python classes. A VorlenFile owns the
// mapping and the File; clip, layer and file-information objects hold their file
// only weakly and find their data again by index, so nothing but the VorlenFile
// keeps a project (and its mapping) alive.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/diagnostic_sink.hpp"
#include "container/file.hpp"
#include "container/mmap.hpp"
#include "export/sheets/contact_sheet.hpp"
#include "layer/decode_control.hpp"
#include "layer/frame_reader.hpp"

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

// Where a file's diagnostic lines go: as the format's texts always went, all to
// standard error, nowhere, or to a Python callable (called with the interpreter
// lock held, after the core call, never from a worker thread).
class FileDiagnostics {
public:
    explicit FileDiagnostics(py::object choice);

    // Runs f with this file's sink installed on the calling thread, then hands what a
    // callable is owed to it.
    template <typename F>
    void run(F&& f) {
        CollectingSink collected;
        std::exception_ptr failure;
        {
            ScopedSink sink(sink_for(collected));
            try {
                f();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        forward(collected);
        if (failure) std::rethrow_exception(failure);
    }

private:
    DiagnosticSink& sink_for(CollectingSink& collected);
    void forward(const CollectingSink& collected);

    enum class Mode { standard, to_stderr, off, callable } mode_ = Mode::standard;
    py::object callable_;
    StandardSink standard_;
    NullSink off_;
};

class PyVorlenFile : public std::enable_shared_from_this<PyVorlenFile> {
public:
    std::string source_path;
    mio::mmap_source mapping;
    std::shared_ptr<File> file;
    bool clips_built = false;
    std::vector<std::shared_ptr<PyClip>> clip_wrappers;
    FileDiagnostics diagnostics;
    // Orders every decode and read of pixels against close and release: taken with
    // the interpreter lock released, so a decode may take that back meanwhile.
    std::mutex pixels_lock;
    FrameReader reader;

    PyVorlenFile(py::object path, std::size_t cache_bytes, py::object diagnostics);
    ~PyVorlenFile();
    PyVorlenFile(const PyVorlenFile&) = delete;
    PyVorlenFile& operator=(const PyVorlenFile&) = delete;

    void build_clip_wrappers();
    void close();
    // Drops every decoded frame and the mapping; the caller holds pixels_lock.
    void release_pixels() noexcept;
    // Raises ValueError once the file is closed, OSError when the file no longer has
    // the size it was mapped with (rewritten in place): its pixels cannot be read.
    void check_readable() const;
    // Runs f(control) with the interpreter lock released and this file's pixels lock
    // held, under the file's diagnostics. f may run a long decode: control lets it stop
    // between frames on Ctrl-C, which then raises KeyboardInterrupt here.
    void decode(const std::function<void(DecodeControl&)>& f);
    // Before pixels are read from the mapping: raises OSError (ESTALE, naming the file)
    // when the file was cut short or extended in place since it was mapped.
    void check_unchanged() const;

    PyFileInfo info();
    std::vector<std::shared_ptr<PyClip>> clips();
    std::shared_ptr<PyClip> clip_at(std::size_t index);
    std::string repr() const;
};

// A path or a text holding one, as Python shows a file name: bytes that are not UTF-8
// become lone surrogates (os.fsdecode).
py::str os_text(const std::string& bytes);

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
    // The array, or None.
    py::object read_frame(std::int64_t frame_index) const;
    std::string str() const;
    std::string repr() const;
};

// Contact sheets of a file's clip (clip.cpp), made with the interpreter lock released.
// The sheet as a (height, width, 4) uint8 array.
py::object contact_sheet_array(const std::weak_ptr<PyVorlenFile>& parent, std::size_t clip_index,
                               const SheetOptions& options);
// Its PNG file's bytes for a notebook; None once the file is closed.
py::object contact_sheet_png(const std::weak_ptr<PyVorlenFile>& parent, std::size_t clip_index,
                             const SheetOptions& options);
// What notebooks show: small cells and a small cap, so that a long clip stays a quick picture.
inline SheetOptions notebook_sheet_options() {
    SheetOptions options;
    options.cell = 64;
    options.max_width = 2048;
    options.max_pixels = std::uint64_t{1} << 22;
    return options;
}

using FileClass = py::class_<PyVorlenFile, std::shared_ptr<PyVorlenFile>>;
using FileInfoClass = py::class_<PyFileInfo>;
using ClipClass = py::class_<PyClip, std::shared_ptr<PyClip>>;
using LayerClass = py::class_<PyLayer, std::shared_ptr<PyLayer>>;

// Every property is read-only in one way: its setter takes no value, so Python's
// call with the instance and the new value fails with TypeError and changes nothing.
// The docstring becomes the property's own (help() and the type stub show it).
template <typename Class, typename Getter>
void def_readonly_property(Class& cls, const char* name, Getter&& getter, const char* doc = nullptr) {
    cls.def_property(name, std::forward<Getter>(getter), py::cpp_function([]() {}), doc);
}

// The record each wrapper shows, reached through its parent check.
inline Held<const FileInfo> record_of(const PyFileInfo& wrapper) { return wrapper.get_info(); }
inline Held<const Clip> record_of(const PyClip& wrapper) { return wrapper.get_clip(); }
inline Held<Layer> record_of(const PyLayer& wrapper) { return wrapper.get_layer(); }

// A read-only property showing one field of the wrapper's record.
template <typename Class, typename Record, typename T>
void def_field(Class& cls, const char* name, T Record::*member, const char* doc) {
    using Wrapper = typename Class::type;
    def_readonly_property(
        cls, name, [member](const Wrapper& self) -> T { return (*record_of(self)).*member; }, doc);
}

// The classes are created first, in the module's order, and given their members
// afterwards, so that every signature names the Python classes it returns.
void register_enums(py::module_& m);
void register_file(FileClass& cls);
void register_file_info(FileInfoClass& cls);
void register_clip(ClipClass& cls);
void register_layer(LayerClass& cls);
// The listing and the interchange outputs (listing.cpp, interchange.cpp).
void register_listing(FileClass& cls);
void register_interchange(ClipClass& cls);

#include <filesystem>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <pybind11/stl.h>

#include "base/limits.hpp"
#include "container/file_errors.hpp"
#include "container/project_path.hpp"
#include "data/clip.hpp"
#include "layer/layer.hpp"
#include "module/py_objects.hpp"

std::shared_ptr<PyVorlenFile> lock_parent(const std::weak_ptr<PyVorlenFile>& parent) {
    auto file = parent.lock();
    if (!file) throw py::value_error("Parent Vorlen File object not valid anymore.");
    return file;
}

FileDiagnostics::FileDiagnostics(py::object choice) {
    if (choice.is_none()) return;
    if (py::isinstance<py::str>(choice)) {
        const auto text = choice.cast<std::string>();
        if (text == "stderr") {
            mode_ = Mode::to_stderr;
            return;
        }
        if (text == "off") {
            mode_ = Mode::off;
            return;
        }
        throw py::value_error(fmt::format(
            "diagnostics must be None, \"stderr\", \"off\" or a callable taking one line, not \"{}\"", text));
    }
    if (!PyCallable_Check(choice.ptr()))
        throw py::type_error("diagnostics must be None, \"stderr\", \"off\" or a callable taking one line");
    mode_ = Mode::callable;
    callable_ = std::move(choice);
}

namespace {

// Every line to standard error.
class StderrSink final : public DiagnosticSink {
public:
    void line(diag_stream, std::string_view text) override { standard.line(diag_stream::err, text); }

private:
    StandardSink standard;
};

}  // namespace

DiagnosticSink& FileDiagnostics::sink_for(CollectingSink& collected) {
    static StderrSink to_stderr;
    switch (mode_) {
        case Mode::to_stderr:
            return to_stderr;
        case Mode::off:
            return off_;
        case Mode::callable:
            return collected;
        case Mode::standard:
        default:
            return standard_;
    }
}

void FileDiagnostics::forward(const CollectingSink& collected) {
    if (mode_ != Mode::callable) return;
    for (const auto& line : collected.lines()) callable_(py::str(line.second));
}

py::str os_text(const std::string& bytes) {
    return py::reinterpret_steal<py::str>(
        PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<py::ssize_t>(bytes.size())));
}

namespace {

// The bytes that name the file to the operating system: a pathlib.Path's str, a str
// encoded as os.fsencode does (the lone surrogates of undecodable bytes become those
// bytes again), bytes as they are, an os.PathLike's os.fspath taken as either.
std::string os_path(const py::object& path) {
    py::object given;
    if (py::isinstance(path, py::module_::import("pathlib").attr("Path"))) {
        given = py::str(path);
    } else if (py::isinstance<py::str>(path) || py::isinstance<py::bytes>(path)) {
        given = path;
    } else if (py::isinstance(path, py::module_::import("os").attr("PathLike"))) {
        given = py::reinterpret_steal<py::object>(PyOS_FSPath(path.ptr()));
        if (!given) throw py::error_already_set();
    } else {
        throw std::invalid_argument("Expected a pathlib.Path or str.");
    }
    if (py::isinstance<py::str>(given)) {
        given = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(given.ptr()));
        if (!given) throw py::error_already_set();  // a lone surrogate no byte stands for
    }
    std::string name = py::reinterpret_borrow<py::bytes>(given);
    // The system would read the name only up to the NUL: another file than the one given.
    if (name.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    return name;
}

// Asks Python between frames, and while an open searches a long stretch of the file,
// whether Ctrl-C (or another signal handler) wants out.
class SignalCheck final : public DecodeControl {
public:
    bool should_stop() override {
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() == 0) return false;
        raised = true;
        return true;
    }
    bool raised = false;
};

}  // namespace

PyVorlenFile::PyVorlenFile(py::object path, std::size_t cache_bytes, py::object diagnostics_choice)
    : diagnostics(std::move(diagnostics_choice)), reader(cache_bytes) {
    const std::string name = os_path(path);
    const std::filesystem::path fs_path(name);

    if (const std::string problem = project_path_problem(fs_path); !problem.empty()) throw py::value_error(problem);

    mio::mmap_source mapped(name);
    mapping = std::move(mapped);
    source_path = name;
    // File keeps spans into the member mapping, which stays in place from here on.
    diagnostics.run([&] {
        SignalCheck signals;
        try {
            file = std::make_shared<File>(mapping, [&signals] { return signals.should_stop(); });
        } catch (const load_stopped&) {
            // The error the signal handler raised is pending: it travels from here.
            if (signals.raised) throw py::error_already_set();
            throw;
        } catch (const not_a_project_error& e) {
            throw not_a_project_error(fmt::format("{}: {}", name, e.what()));
        } catch (const file_changed_error& e) {
            throw file_changed_error(name, e.what(), e.code());
        }
    });
}

void PyVorlenFile::check_unchanged() const {
    try {
        file->check_mapping_unchanged();
    } catch (const file_changed_error& e) {
        throw file_changed_error(source_path, e.what(), e.code());
    }
}

PyVorlenFile::~PyVorlenFile() {
    // Every decode holds the file object, so none runs now.
    std::lock_guard guard(pixels_lock);
    release_pixels();
}

void PyVorlenFile::release_pixels() noexcept {
    reader.clear();
    if (file) {
        for (Clip* clip : file->clips) {
            for (const auto& layer : clip->layers) layer->clear_layer_contents();
        }
    }
    mapping.unmap();
}

void PyVorlenFile::check_readable() const {
    // The frame buffers read their chunks straight from the mapping, which close() released.
    if (!mapping.is_open()) throw py::value_error("I/O operation on closed file.");
    check_unchanged();
}

void PyVorlenFile::decode(const std::function<void(DecodeControl&)>& f) {
    SignalCheck control;
    diagnostics.run([&] {
        try {
            py::gil_scoped_release released;
            std::lock_guard guard(pixels_lock);
            f(control);
        } catch (const decode_stopped&) {
            // The error the signal handler raised is pending: it travels from here.
            if (control.raised) throw py::error_already_set();
            throw;
        } catch (const file_changed_error& e) {
            // The file was cut short (or its bytes lost) while the decode read it.
            throw file_changed_error(source_path, e.what(), e.code());
        }
    });
}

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
    // Waits for a decode that runs in another thread.
    py::gil_scoped_release released;
    std::lock_guard guard(pixels_lock);
    release_pixels();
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
    cls.def(py::init<py::object, std::size_t, py::object>(), py::arg("path"), py::kw_only(),
            py::arg("cache_bytes") = default_cache_bytes, py::arg("diagnostics") = py::none(),
            "Opens the project at path, a str, bytes or os.PathLike (such as pathlib.Path) naming an\n"
            "existing \"*.vorlen\" file; a str is encoded as os.fsencode does, so a name that is not\n"
            "UTF-8 (as os.listdir gives it) opens too.\n\n"
            "cache_bytes bounds what reading frames on demand (VorlenLayer.read_frame, frames(),\n"
            "iteration) keeps decoded for later requests, per file (default 512 MiB); cache_layer\n"
            "keeps a whole layer regardless. diagnostics chooses where the decoder's diagnostic\n"
            "lines go: None (the default: standard output or standard error, as each line has always\n"
            "gone), \"stderr\" (all to standard error), \"off\" (nowhere), or a callable that receives\n"
            "each line as a str (called with the interpreter lock held, after the call that made it).\n\n"
            "Raises ValueError for a path of another type, one with a NUL byte, one that does not\n"
            "exist, is not a file or lacks the extension, and RuntimeError when the file cannot be mapped. A file cut short\n"
            "(or grown) in place while it is read raises OSError (errno ESTALE, or EIO when its\n"
            "bytes could not be read), here or from any later call that reads frames.");
    def_readonly_property(
        cls, "info", [](PyVorlenFile& self) { return self.info(); },
        "The project's information record (a new VorlenFileInfo on every read).");
    def_readonly_property(
        cls, "clips", [](PyVorlenFile& self) { return self.clips(); },
        "The project's clips, in file order (a new list on every read).");
    cls.def(
        "__repr__", [](const PyVorlenFile& self) { return os_text(self.repr()); },
        "<VorlenFile sourced from: PATH>, with the path as given.");
    cls.def("__getitem__", &PyVorlenFile::clip_at, "The clip at this zero-based position; IndexError past the end.");
    cls.def("close", &PyVorlenFile::close,
            "Releases the mapping and every layer's decoded frames, waiting for a decode that runs in\n"
            "another thread; frames read as None afterwards.");
    cls.def(
        "__enter__", [](PyVorlenFile& self) { return self.shared_from_this(); }, "Returns the file itself.");
    cls.def(
        "__exit__", [](PyVorlenFile& self, const py::args&) { self.close(); },
        "Closes the file; exceptions of the with block are not suppressed.");
}

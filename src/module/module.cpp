// The Vorlen extension module: refuses interpreters other than the one it was
// built for and does not support sub-interpreters.

#include <pybind11/pybind11.h>

#include <cerrno>
#include <exception>

#include "container/file_errors.hpp"
#include "module/py_objects.hpp"

#ifndef VORLEN_VERSION
#error "VORLEN_VERSION must name the package version (the build takes it from pyproject.toml)"
#endif

namespace {

// The version of the installed "vorlen" distribution when this module file is the one it
// installed; otherwise (a build tree, or another copy installed beside it) the version
// this module was built with.
py::object module_version(const py::module_& m) {
    try {
        const py::object path = py::module_::import("pathlib").attr("Path");
        const py::object dist = py::module_::import("importlib.metadata").attr("distribution")("vorlen");
        const py::object here = path(m.attr("__file__")).attr("resolve")();
        const py::object installed = path(dist.attr("locate_file")(here.attr("name"))).attr("resolve")();
        if (installed.equal(here)) return dist.attr("version");
    } catch (const py::error_already_set& error) {
        // Not installed (PackageNotFoundError), or metadata without a location.
        if (!error.matches(PyExc_Exception)) throw;
    }
    return py::str(VORLEN_VERSION);
}

}  // namespace

PYBIND11_MODULE(Vorlen, m, py::multiple_interpreters::not_supported()) {
    register_enums(m);

    FileClass file_class(m, "VorlenFile",
                         "A Vorlen project file, opened read-only and mapped into memory.\n\n"
                         "VorlenFile(path) takes a str, bytes or os.PathLike (such as pathlib.Path) that names\n"
                         "an existing \"*.vorlen\" file.\n"
                         "Use it as a context manager, or call close(), to release the mapping and the\n"
                         "decoded frames; the clip, layer and info objects it handed out then stop working.");
    FileInfoClass file_info_class(m, "VorlenFileInfo",
                                  "The project's information record: image size, frame rate, camera settings,\n"
                                  "authorship, dates and flags. A new object on every read of VorlenFile.info;\n"
                                  "it cannot be constructed from Python.");
    ClipClass clip_class(m, "VorlenClip",
                         "One clip of a project: its record (texts, marks, flags) and its layers.\n"
                         "Index it for a layer; it cannot be constructed from Python.");
    LayerClass layer_class(m, "VorlenLayer",
                           "One layer of a clip: its header (names, timing, modes, opacity, flags) and its frames.\n\n"
                           "Frames are decoded on request: cache_layer() (or a with block) decodes every frame of\n"
                           "the layer and keeps it until release_layer(); get_frame(n) and layer[n] copy one out\n"
                           "as a (height, width, 4) uint8 RGBA array, or give None for a frame not decoded.\n"
                           "It cannot be constructed from Python.");

    register_file(file_class);
    register_file_info(file_info_class);
    register_clip(clip_class);
    register_layer(layer_class);
    register_listing(file_class);
    register_interchange(clip_class);

    m.attr("__version__") = module_version(m);
    // Bytes that hold no project are a wrong argument (ValueError); a file changed on disk
    // while open is an operating-system condition (OSError, ESTALE or EIO, with the file's name).
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const not_a_project_error& e) {
            // The message names the file, whose name need not be UTF-8.
            PyErr_SetObject(PyExc_ValueError, os_text(e.what()).ptr());
        } catch (const file_changed_error& e) {
            const py::object error = py::reinterpret_steal<py::object>(PyObject_CallFunction(
                PyExc_OSError, "isO", e.code(), e.what(), os_text(e.path()).ptr()));
            if (error) PyErr_SetObject(PyExc_OSError, error.ptr());
        }
    });
}

// The Vorlen extension module: refuses interpreters other than the one it was
// built for and does not support sub-interpreters.

#include <pybind11/pybind11.h>

#include <cerrno>
#include <exception>

#include "container/file_errors.hpp"
#include "module/py_objects.hpp"

PYBIND11_MODULE(Vorlen, m, py::multiple_interpreters::not_supported()) {
    register_enums(m);

    FileClass file_class(m, "VorlenFile");
    FileInfoClass file_info_class(m, "VorlenFileInfo");
    ClipClass clip_class(m, "VorlenClip");
    LayerClass layer_class(m, "VorlenLayer");

    register_file(file_class);
    register_file_info(file_info_class);
    register_clip(clip_class);
    register_layer(layer_class);

    // Bytes that hold no project are a wrong argument (ValueError); a file changed on disk
    // while open is an operating-system condition (OSError, ESTALE, with the file's name).
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const not_a_project_error& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const file_changed_error& e) {
            const py::object error = py::reinterpret_steal<py::object>(PyObject_CallFunction(
                PyExc_OSError, "isO", ESTALE, e.what(), py::str(e.path()).ptr()));
            if (error) PyErr_SetObject(PyExc_OSError, error.ptr());
        }
    });
}

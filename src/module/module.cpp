// The Vorlen extension module: refuses interpreters other than the one it was
// built for and does not support sub-interpreters.

#include <pybind11/pybind11.h>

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
}

// VorlenFile.to_dict(): the project's listing as Python data, the same object that each
// line of vorlen-dump --json holds.

#include <pybind11/pybind11.h>

#include "export/interchange/listing.hpp"
#include "module/py_objects.hpp"

namespace {

py::dict to_dict(const PyVorlenFile& self) {
    const py::object loads = py::module_::import("json").attr("loads");
    py::dict listing = loads(py::str(listing_json(*self.file, self.source_path)));
    // The path as Python shows file names, with the bytes that are not UTF-8 kept.
    listing["path"] = os_text(self.source_path);
    return listing;
}

}  // namespace

void register_listing(FileClass& cls) {
    cls.def("to_dict", &to_dict,
            "The project's listing as a dict, the object that vorlen-dump --json prints for it:\n"
            "{\"path\", \"ok\": True, \"info\": {...}, \"clips\": [{..., \"layers\": [{...}]}]}, with every\n"
            "property of VorlenFileInfo, VorlenClip and VorlenLayer under its name (enumerations by\n"
            "member name, the password masked as str(info) masks it), each clip's frame_range as\n"
            "{\"start\", \"stop\"} and each layer's number of entries (\"entries\") and of stored\n"
            "frames (\"stored_frames\"). Non-finite numbers are None; text that is not UTF-8 has\n"
            "U+FFFD in its place. Reads no pixels: works on a closed file too.");
}

#include <fmt/format.h>
#include <pybind11/stl.h>

#include "data/file_info.hpp"
#include "module/py_objects.hpp"

Held<const FileInfo> PyFileInfo::get_info() const {
    auto owner = lock_parent(parent);
    const FileInfo* record = &owner->file->info;
    return {std::move(owner), record};
}

std::string PyFileInfo::str() const { return get_info()->info_text(); }

std::string PyFileInfo::repr() const { return fmt::format("<VorlenFileInfo {}>", get_info()->uid); }

namespace {

template <typename T>
void field(FileInfoClass& cls, const char* name, T FileInfo::*member) {
    def_readonly_property(cls, name, [member](const PyFileInfo& self) -> T { return (*self.get_info()).*member; });
}

}  // namespace

void register_file_info(FileInfoClass& cls) {
    field(cls, "width", &FileInfo::width);
    field(cls, "height", &FileInfo::height);
    field(cls, "fps", &FileInfo::fps);
    field(cls, "pix_aspect_ratio", &FileInfo::pix_aspect_ratio);
    field(cls, "field_order", &FileInfo::field_order);
    field(cls, "start_frame", &FileInfo::start_frame);
    field(cls, "uid", &FileInfo::uid);
    field(cls, "shots", &FileInfo::shots);
    field(cls, "drawings", &FileInfo::drawings);
    field(cls, "info", &FileInfo::info);
    field(cls, "notes", &FileInfo::notes);
    field(cls, "author", &FileInfo::author);
    field(cls, "build", &FileInfo::build);
    field(cls, "host", &FileInfo::host);
    field(cls, "os", &FileInfo::os);
    field(cls, "date_creation", &FileInfo::date_creation);
    field(cls, "date_lastchanged", &FileInfo::date_lastchanged);
    field(cls, "camera_width", &FileInfo::camera_width);
    field(cls, "camera_height", &FileInfo::camera_height);
    field(cls, "camera_field_order", &FileInfo::camera_field_order);
    field(cls, "camera_fps", &FileInfo::camera_fps);
    field(cls, "camera_pix_aspect_ratio", &FileInfo::camera_pix_aspect_ratio);
    field(cls, "camera_aa", &FileInfo::camera_aa);
    field(cls, "camera_show43_border", &FileInfo::camera_show43_border);
    field(cls, "camera_safearea", &FileInfo::camera_safearea);
    field(cls, "camera_safearea_borderout", &FileInfo::camera_safearea_borderout);
    field(cls, "camera_safearea_borderin", &FileInfo::camera_safearea_borderin);
    field(cls, "is_locked", &FileInfo::is_locked);
    field(cls, "is_protected", &FileInfo::is_protected);
    // The stored text, as the file holds it in the clear; the record text shows only a mask.
    field(cls, "password", &FileInfo::password);
    field(cls, "save_audio_deps", &FileInfo::save_audio_deps);
    field(cls, "save_video_deps", &FileInfo::save_video_deps);
    field(cls, "save_history", &FileInfo::save_history);
    field(cls, "user_workduration", &FileInfo::user_workduration);
    field(cls, "user_workchange", &FileInfo::user_workchange);
    cls.def("__str__", &PyFileInfo::str);
    cls.def("__repr__", &PyFileInfo::repr);
}

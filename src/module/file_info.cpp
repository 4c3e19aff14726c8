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

void register_file_info(FileInfoClass& cls) {
    def_field(cls, "width", &FileInfo::width, "Project image width in pixels; the width of every frame array.");
    def_field(cls, "height", &FileInfo::height,
              "Project image height in pixels; the height of every frame array.");
    def_field(cls, "fps", &FileInfo::fps, "Project frame rate in frames per second.");
    def_field(cls, "pix_aspect_ratio", &FileInfo::pix_aspect_ratio, "Project pixel aspect ratio.");
    def_field(cls, "field_order", &FileInfo::field_order, "Project field order flag.");
    def_field(cls, "start_frame", &FileInfo::start_frame,
              "Number of the project's first frame (a stored -1 reads as 2**64 - 1).");
    def_field(cls, "uid", &FileInfo::uid,
              "The project identifier: the whole header token that contains \"UniqueID\".");
    def_field(cls, "shots", &FileInfo::shots, "Number of shots.");
    def_field(cls, "drawings", &FileInfo::drawings, "Number of drawings.");
    def_field(cls, "info", &FileInfo::info, "Free info text of the project.");
    def_field(cls, "notes", &FileInfo::notes, "The note lines, in order.");
    def_field(cls, "author", &FileInfo::author, "Author of the project.");
    def_field(cls, "build", &FileInfo::build, "Build of the application that saved the project.");
    def_field(cls, "host", &FileInfo::host, "Host name of the machine that saved the project, as stored.");
    def_field(cls, "os", &FileInfo::os, "Operating system that saved the project, as stored.");
    def_field(cls, "date_creation", &FileInfo::date_creation,
              "Creation date, the text as stored (not parsed).");
    def_field(cls, "date_lastchanged", &FileInfo::date_lastchanged,
              "Date of the last change, the text as stored (not parsed).");
    def_field(cls, "camera_width", &FileInfo::camera_width, "Camera width in pixels.");
    def_field(cls, "camera_height", &FileInfo::camera_height, "Camera height in pixels.");
    def_field(cls, "camera_field_order", &FileInfo::camera_field_order, "Camera field order flag.");
    def_field(cls, "camera_fps", &FileInfo::camera_fps, "Camera frame rate in frames per second.");
    def_field(cls, "camera_pix_aspect_ratio", &FileInfo::camera_pix_aspect_ratio, "Camera pixel aspect ratio.");
    def_field(cls, "camera_aa", &FileInfo::camera_aa, "Camera antialiasing flag.");
    def_field(cls, "camera_show43_border", &FileInfo::camera_show43_border,
              "Whether the camera shows the 4:3 border.");
    def_field(cls, "camera_safearea", &FileInfo::camera_safearea, "Whether the camera shows the safe area.");
    def_field(cls, "camera_safearea_borderout", &FileInfo::camera_safearea_borderout,
              "Outer border of the camera's safe area.");
    def_field(cls, "camera_safearea_borderin", &FileInfo::camera_safearea_borderin,
              "Inner border of the camera's safe area.");
    def_field(cls, "is_locked", &FileInfo::is_locked, "Whether the project is locked.");
    def_field(cls, "is_protected", &FileInfo::is_protected, "Whether the project is password protected.");
    // The stored text, as the file holds it in the clear; the record text shows only a mask.
    def_field(cls, "password", &FileInfo::password,
              "The stored password entry, in the clear as the file holds it (str() shows a mask).");
    def_field(cls, "save_audio_deps", &FileInfo::save_audio_deps,
              "Whether the project saves its audio dependencies.");
    def_field(cls, "save_video_deps", &FileInfo::save_video_deps,
              "Whether the project saves its video dependencies.");
    def_field(cls, "save_history", &FileInfo::save_history, "The save history entries, in order, as stored.");
    def_field(cls, "user_workduration", &FileInfo::user_workduration,
              "Total time the user worked on the project, as stored.");
    def_field(cls, "user_workchange", &FileInfo::user_workchange, "Number of user work changes.");
    cls.def("__str__", &PyFileInfo::str, "The record as text, one line per field, with the password masked.");
    cls.def("__repr__", &PyFileInfo::repr, "<VorlenFileInfo UID>, with the project identifier.");
}

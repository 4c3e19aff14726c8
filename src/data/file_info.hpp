#pragma once
// The project information record, from the first header text block.

#include <cstdint>
#include <string>
#include <vector>

class FileInfo {
public:
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    double fps = 0.0;
    double pix_aspect_ratio = 0.0;
    bool field_order = false;
    std::uint64_t start_frame = 0;
    std::string uid;
    std::uint64_t shots = 0;
    std::uint64_t drawings = 0;
    std::string info;
    std::vector<std::string> notes;
    std::string author;
    std::string build;
    std::string host;
    std::string os;
    std::string date_creation;
    std::string date_lastchanged;
    std::uint64_t camera_width = 0;
    std::uint64_t camera_height = 0;
    bool camera_field_order = false;
    double camera_fps = 0.0;
    double camera_pix_aspect_ratio = 0.0;
    bool camera_aa = false;
    bool camera_show43_border = false;
    bool camera_safearea = false;
    double camera_safearea_borderout = 0.0;
    double camera_safearea_borderin = 0.0;
    bool is_locked = false;
    bool is_protected = false;
    std::string password;
    bool save_audio_deps = false;
    bool save_video_deps = false;
    std::vector<std::string> save_history;
    double user_workduration = 0.0;
    std::uint64_t user_workchange = 0;

    FileInfo() = default;
    explicit FileInfo(const std::vector<std::string>& tokens);

    // What the record text shows of the password: a fixed mask when one is set, nothing
    // when not. Python's info.password gives the stored text, which the caller's file holds
    // in the clear anyway.
    const char* password_mask() const noexcept;

    // The record as text, the password masked.
    std::string info_text() const;
    void print_info() const;
};

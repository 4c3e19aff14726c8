#pragma once
// One clip's record, from the clip's header text block, and its layers.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Layer;

class Clip {
public:
    std::string name;
    std::string dialog;
    std::string action;
    std::string note;
    double dialog_size = 0.0;
    double action_size = 0.0;
    double note_size = 0.0;
    bool mark_in = false;
    std::int64_t mark_in_pos = 0;
    bool mark_out = false;
    std::int64_t mark_out_pos = 0;
    bool hidden = false;
    std::uint64_t color_idx = 0;
    std::vector<std::shared_ptr<Layer>> layers;  // filled by the clip load

    Clip() = default;
    explicit Clip(const std::vector<std::string>& tokens);

    std::string info_text() const;
    void print_info() const;
};

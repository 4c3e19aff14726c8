/*
 * Gives a dump's progress two outlets: LayerProgress keeps the current layer's numbers and redraws
 * one line from them, while StatusChannel holds no counts and turns events into status lines on
 * its descriptor. In LayerProgress, layer_started has to come before frame_done, which changes the
 * done count alone.
 */
#include "tools/dump_progress.hpp"

#include <fmt/format.h>

#include "base/fd_write.hpp"
#include "base/terminal_text.hpp"
#include "tools/batch_status.hpp"

std::string LayerProgress::text() const {
    return fmt::format("[layer {}/{}] {}: {}/{} frames", index_, count_, printable(name_), done_, frames_);
}

void LayerProgress::layer_started(std::size_t index, std::size_t count, const std::string& name,
                                  std::uint64_t frames) {
    index_ = index;
    count_ = count;
    name_ = name;
    frames_ = frames;
    done_ = 0;
    line_.show(text());
}

void LayerProgress::frame_done(std::uint64_t done, bool) {
    // A running total for the layer, not a step to add.
    done_ = done;
    line_.show(text());
}

void LayerProgress::layer_done() { line_.keep(text()); }

// A batch that is gone leaves the dump to go on without it.
void StatusChannel::send(const std::string& line) { write_all(fd_, line); }

void StatusChannel::planned(std::size_t, std::uint64_t frames) {
    send(format_status_line({StatusKind::planned, frames, false, {}}));
}

// Passes on whether the picture was written; the running total is dropped.
void StatusChannel::frame_done(std::uint64_t, bool written) {
    send(format_status_line({StatusKind::frame, 0, written, {}}));
}

void StatusChannel::damaged() { send(format_status_line({StatusKind::damaged, 0, false, {}})); }

void StatusChannel::skipped() { send(format_status_line({StatusKind::skipped, 0, false, {}})); }

void StatusChannel::error(const std::string& message) {
    send(format_status_line({StatusKind::error, 0, false, message}));
}

#pragma once
// How vorlen-dump shows its progress on stderr, and how a project dumped for a
// batch tells the batch of its progress.

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/terminal_line.hpp"
#include "diagnostics/frame_dump.hpp"

// "[layer i/n] name: k/m frames": rewritten in place on a terminal, else one line
// per layer when the layer is done. The name shown escaped.
class LayerProgress final : public DumpProgress {
public:
    explicit LayerProgress(TerminalLine& line) : line_(line) {}
    void planned(std::size_t, std::uint64_t) override {}
    void layer_started(std::size_t index, std::size_t count, const std::string& name, std::uint64_t frames) override;
    void frame_done(std::uint64_t done, bool written) override;
    void layer_done() override;

private:
    std::string text() const;

    TerminalLine& line_;
    std::size_t index_ = 0;
    std::size_t count_ = 0;
    std::string name_;
    std::uint64_t frames_ = 0;
    std::uint64_t done_ = 0;
};

// The status lines of batch_status.hpp on a pipe (or file) to the batch.
class StatusChannel final : public DumpProgress {
public:
    explicit StatusChannel(int fd) : fd_(fd) {}
    void planned(std::size_t layers, std::uint64_t frames) override;
    void layer_started(std::size_t, std::size_t, const std::string&, std::uint64_t) override {}
    void frame_done(std::uint64_t done, bool written) override;
    void layer_done() override {}
    void damaged();
    void skipped();
    void error(const std::string& message);

private:
    void send(const std::string& line);
    int fd_;
};

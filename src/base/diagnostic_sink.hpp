#pragma once
// Where the core's diagnostic lines go. Decoders never write to a stream directly:
// they hand each line to the sink in effect on their thread, which by default
// writes it to standard output or standard error as the line asks. A file owner
// installs its own sink for the duration of a call (to collect, silence or
// forward the lines), and a worker thread that decodes one frame of many collects
// that frame's lines so they can be replayed in frame order.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class diag_stream { out, err };

class DiagnosticSink {
public:
    virtual ~DiagnosticSink() = default;
    virtual void line(diag_stream stream, std::string_view text) = 0;
};

// Writes the line and a newline to standard output or (flushed) standard error.
class StandardSink final : public DiagnosticSink {
public:
    void line(diag_stream stream, std::string_view text) override;
};

// Drops every line.
class NullSink final : public DiagnosticSink {
public:
    void line(diag_stream, std::string_view) override {}
};

// Keeps the lines in order, to be replayed into another sink later.
class CollectingSink final : public DiagnosticSink {
public:
    void line(diag_stream stream, std::string_view text) override { lines_.emplace_back(stream, std::string(text)); }
    void replay(DiagnosticSink& target) const;
    const std::vector<std::pair<diag_stream, std::string>>& lines() const noexcept { return lines_; }
    void clear() noexcept { lines_.clear(); }

private:
    std::vector<std::pair<diag_stream, std::string>> lines_;
};

// The sink in effect on this thread: the installed one, or a StandardSink.
DiagnosticSink& current_sink() noexcept;

// Hands one line to the sink in effect on this thread.
inline void diag_line(diag_stream stream, std::string_view text) { current_sink().line(stream, text); }

// Installs a sink on this thread until the scope ends (scopes nest).
class ScopedSink {
public:
    explicit ScopedSink(DiagnosticSink& sink) noexcept;
    ~ScopedSink();
    ScopedSink(const ScopedSink&) = delete;
    ScopedSink& operator=(const ScopedSink&) = delete;

private:
    DiagnosticSink* previous_;
};

/*
 * Routes diagnostic lines through a per-thread pointer that scopes swap and put back, with a
 * shared fallback when it is null.
 */
#include "base/diagnostic_sink.hpp"

#include <cstdio>

namespace {

thread_local DiagnosticSink* installed = nullptr;

}  // namespace

void StandardSink::line(diag_stream stream, std::string_view text) {
    std::FILE* to = stream == diag_stream::out ? stdout : stderr;
    std::fwrite(text.data(), 1, text.size(), to);
    std::fputc('\n', to);
    if (stream == diag_stream::err) std::fflush(to);
}

void CollectingSink::replay(DiagnosticSink& target) const {
    for (const auto& [stream, text] : lines_) target.line(stream, text);
}

DiagnosticSink& current_sink() noexcept {
    static StandardSink standard;
    return installed != nullptr ? *installed : standard;
}

// The outer sink is saved before it is replaced, so nested scopes must end in reverse order.
ScopedSink::ScopedSink(DiagnosticSink& sink) noexcept : previous_(installed) { installed = &sink; }

ScopedSink::~ScopedSink() { installed = previous_; }

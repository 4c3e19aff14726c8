#pragma once
// How a long decode runs: on how many threads, and whether the caller wants it to
// stop. The caller's check runs on the calling thread only, between frames.

#include <cstddef>
#include <exception>

class DecodeControl {
public:
    virtual ~DecodeControl() = default;
    // Whether the decode should stop now; called on the calling thread.
    virtual bool should_stop() { return false; }
};

// Thrown by a decode that stopped because its control asked it to. What was
// decoded before stays consistent: every frame is either kept whole or not at all.
class decode_stopped : public std::exception {
public:
    const char* what() const noexcept override { return "decode stopped"; }
};

// Workers for decoding a layer: VORLEN_THREADS when set to a positive number, else
// every core. 1 decodes on the calling thread.
std::size_t decode_threads();

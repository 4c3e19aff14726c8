#pragma once
// What the fuzz targets share: the exceptions the reader documents as the outcome of
// damaged data, which a target may see, and a read of every byte of decoded pixels, so
// that the sanitizers see any pixel buffer that is not what it claims to be.
// Any other exception escapes the target and libFuzzer reports it as a crash.

#include <utf8.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <variant>
#include <vector>

#include "buffer/frame.hpp"

#include "container/file_errors.hpp"
#include "container/format_error.hpp"

namespace fuzz {

// Runs f; returns false when it ended in a documented outcome of damaged data:
// a structural fault (format_error), bytes that are no project, malformed header
// text (utf8::invalid_utf16), a record value of the wrong kind (bad_variant_access),
// a value out of range or a lookup in a layer without entries (out_of_range), and
// a size that cannot be held (length_error).
template <typename F>
bool completes(F&& f) {
    try {
        f();
        return true;
    } catch (const format_error&) {
    } catch (const not_a_project_error&) {
    } catch (const utf8::invalid_utf16&) {
    } catch (const std::bad_variant_access&) {
    } catch (const std::out_of_range&) {
    } catch (const std::length_error&) {
    }
    return false;
}

// Folds every byte into a value the compiler must compute.
inline void read_all(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t sum = 0;
    for (std::uint8_t b : bytes) sum = sum * 31 + b;
    volatile std::uint64_t sink = sum;
    (void)sink;
}

// Every byte of a decoded frame, as a reader of one frame of the project sees it.
inline void read_all(const Frame& frame, std::uint64_t width, std::uint64_t height) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width * height * 4));
    frame.copy_to(width, out);
    read_all(out);
    read_all(frame.to_vector());
}

// Traps unless the condition holds: an invariant the code documents.
inline void require(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace fuzz

// The whole load from bytes: records, clips, layers and frame tables.

#include <cstddef>
#include <cstdint>

#include "container/file.hpp"
#include "fuzz_outcomes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::completes([&] { File file{byte_span(data, size)}; });
    return 0;
}

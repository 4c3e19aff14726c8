// The record vorlen-dump reads back from a project's output folder, where anyone may
// have put a file of that name: any bytes are a record or none, and a record read
// writes itself out as a text that reads back the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/output_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto record = parse_record(text);
    if (!record) return 0;
    const auto again = parse_record(format_record(*record));
    if (!again || !same_dump(*again, *record) || again->files != record->files) std::abort();
    return 0;
}

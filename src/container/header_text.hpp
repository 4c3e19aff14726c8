#pragma once
// Header text blocks: UTF-16BE text split into tokens at every code unit <= 27.

#include <string>
#include <vector>

#include "container/byte_reader.hpp"

// Turns a header block payload into its list of UTF-8 tokens. The last 4 bytes of
// the payload are not text. Throws utf8::invalid_utf16 on malformed UTF-16.
std::vector<std::string> file_read_header(byte_span payload);

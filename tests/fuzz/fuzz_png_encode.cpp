// The PNG encoder and its Huffman coder, on any pixels a damaged file may decode to.
// Input: a byte of width (1 to 64), a byte choosing the compression, filters and strips,
// then the pixels. Every setting must give a PNG that decodes to the same pixels, and
// the Huffman coder's stream of the raw input, in literals and with matches a byte, a
// pixel and a row back, must inflate back to it.

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#include <tbb/task_arena.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "export/png/huffman_deflate.hpp"
#include "export/png/png_writer.hpp"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

void deflate_round_trip(const std::uint8_t* data, std::size_t size, NearDistances distances) {
    std::vector<std::uint8_t> stream(literals_deflate_bound(size));
    const std::size_t half = size / 2;
    std::size_t n = near_match_deflate(data, half, distances, false, stream.data());
    require(n <= literals_deflate_bound(half));
    const std::size_t at = n;
    stream.resize(at + literals_deflate_bound(size - half));
    n = near_match_deflate(data + half, size - half, distances, true, stream.data() + at);
    stream.resize(at + n);

    std::vector<std::uint8_t> back(size + 1);
    z_stream z{};
    require(inflateInit2(&z, -15) == Z_OK);
    z.next_in = stream.data();
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = back.data();
    z.avail_out = static_cast<uInt>(back.size());
    require(inflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out == size && z.avail_in == 0);
    inflateEnd(&z);
    require(size == 0 || std::memcmp(back.data(), data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint64_t width = data[0] % 64 + 1;
    deflate_round_trip(data + 2, size - 2, {});
    const std::uint32_t distances[] = {1, 4, static_cast<std::uint32_t>(width * 4 + 1)};
    deflate_round_trip(data + 2, size - 2, distances);
    const std::uint64_t height = std::max<std::uint64_t>(1, (size - 2) / 4 / width);
    std::vector<std::uint8_t> pixels(width * height * 4, 0);
    std::memcpy(pixels.data(), data + 2, std::min(pixels.size(), size - 2));
    const PngSettings settings{.compression = static_cast<PngCompression>(data[1] % 3),
                               .filters = static_cast<PngFilters>(data[1] / 3 % 5),
                               .strips = std::size_t{data[1]} / 15 % 4};
    PngBytes png;
    tbb::task_arena(2).execute([&] { png = encode_frame_png(width, height, pixels, settings); });
    require(!png.empty());
    int w = 0, h = 0, n = 0;
    unsigned char* decoded = stbi_load_from_memory(png.bytes().data(), static_cast<int>(png.bytes().size()), &w, &h, &n, 4);
    require(decoded != nullptr && static_cast<std::uint64_t>(w) == width && static_cast<std::uint64_t>(h) == height);
    require(std::memcmp(decoded, pixels.data(), pixels.size()) == 0);
    stbi_image_free(decoded);
    return 0;
}

#include "container/scan_watch.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "container/mmap.hpp"
#include "container/scanners.hpp"
#include "container/tag_search.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t MiB = std::size_t{1} << 20;

class ScanWatchTest : public testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "vorlen_scan_XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        path_ = (dir_ / "scan.vorlen").string();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // A file of `size` bytes: holes, but for the blocks written.
    struct Block {
        std::size_t at;
        std::vector<std::uint8_t> bytes;
    };
    void write_file(std::size_t size, const std::vector<Block>& blocks) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        for (const Block& b : blocks)
            ASSERT_EQ(::pwrite(fd, b.bytes.data(), b.bytes.size(), static_cast<off_t>(b.at)),
                      static_cast<ssize_t>(b.bytes.size()));
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ::close(fd);
    }
    // Whether the file system tells the holes of the file apart from its data.
    bool holes_reported() const {
        const int fd = ::open(path_.c_str(), O_RDONLY);
        const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
        const off_t end = ::lseek(fd, 0, SEEK_END);
        ::close(fd);
        return hole >= 0 && hole < end;
    }

    fs::path dir_;
    std::string path_;
};

std::vector<std::uint8_t> filled(std::size_t n, std::uint8_t value) { return std::vector<std::uint8_t>(n, value); }

std::vector<std::uint8_t> with_tag(std::size_t n, std::size_t at, const char* tag) {
    auto b = filled(n, 0x11);
    std::copy(tag, tag + 4, b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
}

// Resident bytes of the mapping that starts at p, as the kernel counts them.
std::size_t resident_bytes(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool ours = false;
    while (std::getline(smaps, line)) {
        // A mapping's lines begin with "start-end perms ...", then one line per count.
        const std::string first = line.substr(0, line.find(' '));
        if (first.find('-') != std::string::npos && first.find_first_not_of("0123456789abcdef-") == std::string::npos) {
            ours = std::strtoull(first.c_str(), nullptr, 16) == reinterpret_cast<std::uintptr_t>(p);
        } else if (ours && line.rfind("Rss:", 0) == 0) {
            std::istringstream fields(line.substr(4));
            std::size_t kb = 0;
            fields >> kb;
            return kb * 1024;
        }
    }
    return 0;
}

// Tags stand past holes of hundreds of megabytes: found where a byte walk finds them,
// with a stop check asked a few times, not once per stretch of the holes.
TEST_F(ScanWatchTest, PassesOverHolesAndFindsWhatAWalkFinds) {
    const std::size_t size = 512 * MiB;
    write_file(size, {{0, filled(4096, 0x11)},
                      {200 * MiB, with_tag(4096, 1000, "LNAM")},
                      {400 * MiB - 2, with_tag(4096, 0, sync_marker)},
                      {size - 4096, with_tag(4096, 4092, "LEXT")}});
    const mio::mmap_source mapping(path_);
    std::size_t asked = 0;
    {
        ScanWatch watch(mapping, [&] {
            ++asked;
            return false;
        });
        EXPECT_EQ(find_tag(mapping.bytes(), 0, "LNAM"), 200 * MiB + 1000);
        EXPECT_EQ(find_tag(mapping.bytes(), 0, sync_marker), 400 * MiB - 2);
        EXPECT_EQ(find_either_tag(mapping.bytes(), 200 * MiB + 1001, "LEXT", sync_marker), 400 * MiB - 2);
        EXPECT_EQ(find_tag(mapping.bytes(), 7, "LEXT"), size - 4);
        EXPECT_EQ(find_tag(mapping.bytes(), 0, "ZCHK"), size);
        EXPECT_EQ(find_tag(mapping.bytes(), 400 * MiB + 4096, "LNAM"), size);
    }
    if (holes_reported()) {
        EXPECT_LT(asked, 30u);
    }
}

// A search longer than a stretch asks at every stretch and stops when told; one within
// a stretch is never asked; without a watch nothing is asked.
TEST_F(ScanWatchTest, TheStopCheckEndsALongSearch) {
    write_file(8 * MiB, {{0, filled(8 * MiB, 0x11)}});
    const mio::mmap_source mapping(path_);
    std::size_t asked = 0;
    {
        ScanWatch watch(mapping, [&] { return ++asked == 3; });
        EXPECT_EQ(find_tag(mapping.bytes(), 8 * MiB - 100, "LNAM"), 8 * MiB);
        EXPECT_EQ(asked, 0u);
        EXPECT_THROW(find_tag(mapping.bytes(), 0, "LNAM"), load_stopped);
        EXPECT_EQ(asked, 3u);
        // Another thread's searches are not watched.
        std::thread([&] { EXPECT_EQ(find_tag(mapping.bytes(), 0, "LNAM"), 8 * MiB); }).join();
        EXPECT_EQ(asked, 3u);
    }
    EXPECT_EQ(find_tag(mapping.bytes(), 0, "LNAM"), 8 * MiB);
    EXPECT_EQ(asked, 3u);
}

// A long search hands back the pages it has read: what stays resident of the mapping
// is a fraction of what an unwatched search leaves.
TEST_F(ScanWatchTest, HandsBackThePagesItRead) {
    const std::size_t size = 64 * MiB;
    write_file(size, {{0, with_tag(size, size - 4, "LNAM")}});
    const mio::mmap_source unwatched(path_);
    EXPECT_EQ(find_tag(unwatched.bytes(), 0, "LNAM"), size - 4);
    const std::size_t resident_unwatched = resident_bytes(unwatched.data());
    if (resident_unwatched < size / 2) GTEST_SKIP() << "resident pages of a mapping are not reported";

    const mio::mmap_source watched(path_);
    {
        ScanWatch watch(watched, {});
        EXPECT_EQ(find_tag(watched.bytes(), 0, "LNAM"), size - 4);
    }
    EXPECT_LT(resident_bytes(watched.data()), 32 * MiB);
}

// Bytes in memory while a watch lives: only searched (nothing of them is handed back).
TEST_F(ScanWatchTest, BytesOutsideTheMappingAreOnlySearched) {
    write_file(4096, {{0, filled(4096, 0x11)}});
    const mio::mmap_source mapping(path_);
    std::vector<std::uint8_t> memory = with_tag(40 * MiB, 40 * MiB - 4, "LNAM");
    ScanWatch watch(mapping, {});
    EXPECT_EQ(find_tag(memory, 0, "LNAM"), 40 * MiB - 4);
    EXPECT_EQ(memory[0], 0x11);
}

}  // namespace

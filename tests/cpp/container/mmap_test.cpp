/*
 * Runs mio::mmap_source against real files: mapping, failing, unmapping, remapping, moving and
 * noticing a resize. The fixture gives each test its own temporary directory, writes the input
 * files there and deletes the directory afterwards. Tests compare the mapped bytes with those
 * written, and some count the process's open descriptors around a step to see whether a mapping
 * was taken or released. That count reads /proc/self/fd, so it depends on a Linux-style proc file
 * system.
 */
#include "container/mmap.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

class MmapTest : public testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "vorlen_mmap_XXXXXX").string();
        // mkdtemp overwrites the X's in the buffer it is given, so the template must be a writable
        // string. It returns that same buffer, or null on failure.
        char* made = ::mkdtemp(tmpl.data());
        // A fatal failure here returns before a path is built from a null pointer, and googletest
        // then skips the test body.
        ASSERT_NE(made, nullptr);
        dir_ = made;
    }
    void TearDown() override {
        std::error_code ec;
        // The overload taking an error_code reports a failed removal through ec instead of
        // throwing, so leftovers do not fail a test.
        fs::remove_all(dir_, ec);
    }

    // The stream is closed when the function returns, so the bytes have left its buffer before the
    // caller maps the path. Empty content still creates a file, of size zero.
    std::string write_file(const std::string& name, const std::vector<std::uint8_t>& content) {
        const fs::path path = dir_ / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
        return path.string();
    }

    static std::vector<std::uint8_t> contents(const mio::mmap_source& m) {
        return {m.bytes().begin(), m.bytes().end()};
    }

    // Descriptors open in this process: a mapping holds one until it is unmapped.
    static std::size_t open_fds() {
        std::size_t n = 0;
        // The iterator's own descriptor on the directory is listed too, so the result is one too
        // high on each call. Compare two counts; don't use one alone.
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
        return n;
    }

    fs::path dir_;
};

TEST_F(MmapTest, MapsTheWholeFile) {
    std::vector<std::uint8_t> content(10000);
    // The pattern repeats after 256 bytes, and 10000 is no multiple of a 4096-byte page, so a size
    // rounded up to whole pages would show.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7);
    const mio::mmap_source m(write_file("a.vorlen", content));
    EXPECT_TRUE(m.is_open());
    EXPECT_EQ(m.size(), content.size());
    EXPECT_EQ(m.length(), content.size());
    EXPECT_FALSE(m.empty());
    EXPECT_EQ(contents(m), content);
    EXPECT_EQ(static_cast<const void*>(m.bytes().data()), static_cast<const void*>(m.data()));
}

TEST_F(MmapTest, FailuresCarryTheSystemError) {
    const std::string empty = write_file("empty.vorlen", {});
    const std::string missing = (dir_ / "missing.vorlen").string();
    // An empty file can be opened but not mapped, since mmap rejects length 0 with EINVAL; the
    // missing file already fails at opening.
    for (const auto& [path, code] : {std::pair{empty, EINVAL}, std::pair{missing, ENOENT}}) {
        SCOPED_TRACE(path);
        try {
            mio::mmap_source m(path);
            ADD_FAILURE() << "no exception";
        } catch (const std::system_error& e) {
            // Error codes are equal when both value and category match, so the same number in
            // another category fails.
            EXPECT_EQ(e.code(), std::error_code(code, std::system_category()));
        }
        // A failed map leaves an existing mapping object closed and usable.
        const std::size_t fds = open_fds();
        mio::mmap_source m;
        EXPECT_THROW(m.map(path), std::system_error);
        EXPECT_EQ(open_fds(), fds);
        EXPECT_FALSE(m.is_open());
        EXPECT_EQ(m.data(), nullptr);
    }
}

TEST_F(MmapTest, UnmapMayBeRepeated) {
    const std::string path = write_file("a.vorlen", {1, 2, 3});
    const std::size_t fds = open_fds();
    mio::mmap_source m(path);
    // One descriptor more while mapped; the count must be back to the start after unmap().
    EXPECT_EQ(open_fds(), fds + 1);
    m.unmap();
    EXPECT_EQ(open_fds(), fds);
    EXPECT_FALSE(m.is_open());
    EXPECT_EQ(m.data(), nullptr);
    EXPECT_EQ(m.size(), 0u);
    m.unmap();
    EXPECT_FALSE(m.is_open());
    // A default-constructed mapping has nothing to unmap either.
    mio::mmap_source never;
    never.unmap();
    EXPECT_FALSE(never.is_open());
}

TEST_F(MmapTest, RemapReplacesTheMapping) {
    mio::mmap_source m(write_file("a.vorlen", {1, 2, 3}));
    // The second file is shorter than the first, so a length kept from the old mapping would show
    // as an extra byte.
    m.map(write_file("b.vorlen", {4, 5}));
    EXPECT_EQ(contents(m), (std::vector<std::uint8_t>{4, 5}));
}

TEST_F(MmapTest, MoveKeepsTheMapping) {
    const std::vector<std::uint8_t> a{1, 2, 3, 4};
    const std::vector<std::uint8_t> b{9, 8};
    mio::mmap_source first(write_file("a.vorlen", a));
    // Kept to show that moves hand over the same mapping: a file mapped afresh beside the old one
    // would have another address.
    const auto* bytes = first.data();

    mio::mmap_source moved(std::move(first));
    EXPECT_TRUE(moved.is_open());
    EXPECT_EQ(moved.data(), bytes);
    EXPECT_EQ(contents(moved), a);
    EXPECT_FALSE(first.is_open());  // a moved-from mapping is empty
    EXPECT_EQ(first.data(), nullptr);
    EXPECT_EQ(first.size(), 0u);

    // Assigning over an open mapping unmaps that one and takes the other.
    mio::mmap_source other(write_file("b.vorlen", b));
    const std::size_t fds = open_fds();
    other = std::move(moved);
    // Two mappings were open before the assignment and one remains: the descriptor for b.vorlen is
    // gone, that for a.vorlen has changed owner.
    EXPECT_EQ(open_fds(), fds - 1);
    EXPECT_EQ(other.data(), bytes);
    EXPECT_EQ(contents(other), a);
    EXPECT_FALSE(moved.is_open());

    // A mapping outlives the object it was moved out of.
    {
        mio::mmap_source inner(std::move(other));
        EXPECT_EQ(contents(inner), a);
    }
    EXPECT_FALSE(other.is_open());
}

// A file cut short or extended in place is no longer what was mapped; one replaced by a
// rename is a new file, and the mapping keeps the old one, which has not changed.
TEST_F(MmapTest, SizeUnchangedTellsAFileChangedInPlace) {
    const std::vector<std::uint8_t> content(8192, 7);
    const std::string cut = write_file("cut.vorlen", content);
    const std::string grown = write_file("grown.vorlen", content);
    const std::string renamed = write_file("renamed.vorlen", content);
    mio::mmap_source cut_map(cut), grown_map(grown), renamed_map(renamed);
    EXPECT_TRUE(cut_map.size_unchanged());

    fs::resize_file(cut, 100);
    fs::resize_file(grown, 9000);
    write_file("new.vorlen", {1, 2, 3});
    // The path now names the three-byte file, while renamed_map still refers to the old one of
    // 8192 bytes.
    fs::rename(dir_ / "new.vorlen", renamed);

    // Only the size is asked for here. Reading cut_map's bytes past the page holding the new end
    // at 100 would raise SIGBUS.
    EXPECT_FALSE(cut_map.size_unchanged());
    EXPECT_FALSE(grown_map.size_unchanged());
    EXPECT_TRUE(renamed_map.size_unchanged());
    EXPECT_EQ(contents(renamed_map), content);

    renamed_map.unmap();
    // With nothing mapped the answer is false, both after unmap() and for an object that never had
    // a file.
    EXPECT_FALSE(renamed_map.size_unchanged());
    EXPECT_FALSE(mio::mmap_source().size_unchanged());
}

}  // namespace

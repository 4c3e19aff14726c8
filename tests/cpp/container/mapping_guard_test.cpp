#include "container/mapping_guard.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "container/file_errors.hpp"
#include "container/mmap.hpp"

namespace {

namespace fs = std::filesystem;

class MappingGuardTest : public testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "vorlen_guard_XXXXXX").string();
        char* made = ::mkdtemp(tmpl.data());
        ASSERT_NE(made, nullptr);
        dir_ = made;
        path_ = (dir_ / "cut.vorlen").string();
        std::ofstream out(path_, std::ios::binary);
        const std::vector<char> content(bytes, 7);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    static constexpr std::size_t bytes = 64 * 1024;
    fs::path dir_;
    std::string path_;
};

// Reads of the pages that a cut took away give zeros instead of a signal, and the
// check then names the change.
TEST_F(MappingGuardTest, ReadsOfACutFileGiveZerosAndTheCheckThrows) {
    const mio::mmap_source mapping(path_);
    EXPECT_NO_THROW(mapping_guard::check_bytes_at(mapping.data()));
    fs::resize_file(path_, bytes / 3);

    unsigned sum = 0;
    for (std::size_t i = 0; i < bytes; i += 512) sum += mapping.data()[i];
    EXPECT_LE(sum, 7u * (bytes / 3 / 512 + 1));  // the bytes still in the file, and zeros
    for (const void* at : {static_cast<const void*>(mapping.data()), static_cast<const void*>(mapping.data() + bytes - 1)}) {
        try {
            mapping_guard::check_bytes_at(at);
            ADD_FAILURE() << "no exception";
        } catch (const file_changed_error& e) {
            EXPECT_EQ(e.code(), ESTALE);
            EXPECT_TRUE(e.path().empty());
            EXPECT_EQ(std::string(e.what()), "project file changed size since it was opened (mapped 65536 bytes)");
        }
    }
    // Bytes that are no part of a watched mapping are not checked.
    const std::vector<std::uint8_t> elsewhere(10);
    EXPECT_NO_THROW(mapping_guard::check_bytes_at(elsewhere.data()));
}

// Bytes gone while the size is as mapped (cut, then grown back): an I/O error.
TEST_F(MappingGuardTest, LostBytesOfAFileOfTheMappedSizeAreAnIoError) {
    const mio::mmap_source mapping(path_);
    fs::resize_file(path_, 0);
    EXPECT_EQ(mapping.data()[bytes - 1], 0);
    fs::resize_file(path_, bytes);
    try {
        mapping_guard::check_bytes_at(mapping.data() + 10);
        ADD_FAILURE() << "no exception";
    } catch (const file_changed_error& e) {
        EXPECT_EQ(e.code(), EIO);
    }
}

// A mapping made again over the same record starts clean.
TEST_F(MappingGuardTest, ARemappedFileIsCheckedAfresh) {
    mio::mmap_source mapping(path_);
    fs::resize_file(path_, 100);
    EXPECT_EQ(mapping.data()[bytes - 1], 0);
    mapping.map(path_);
    EXPECT_EQ(mapping.size(), 100u);
    EXPECT_NO_THROW(mapping_guard::check_bytes_at(mapping.data()));
}

// A fault outside every watched mapping ends the process as it always did.
TEST_F(MappingGuardTest, OtherFaultsStillEndTheProcess) {
    const mio::mmap_source watched(path_);  // the handler is installed
    const std::string other = (dir_ / "other.bin").string();
    fs::copy_file(path_, other);
    const auto read_past_the_end = [&] {
        const int fd = ::open(other.c_str(), O_RDONLY);
        const auto* p = static_cast<const volatile std::uint8_t*>(::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0));
        if (::ftruncate(::open(other.c_str(), O_WRONLY), 0) != 0) std::exit(2);
        std::exit(p[bytes - 1]);
    };
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's SIGBUS handler was there first: the fault goes to it, and it
    // reports the fault and ends the process.
    EXPECT_DEATH(read_past_the_end(), "AddressSanitizer: BUS");
#else
    EXPECT_EXIT(read_past_the_end(), testing::KilledBySignal(SIGBUS), "");
#endif
}

// SIGBUS handlers installed after the guard's, each as a plain function (a signal
// handler takes no closure): one that ends the process, one that returns over the
// fault (faulthandler once disabled), one that puts back the handler it found and
// sends the signal again (faulthandler enabled).
struct sigaction found_by_newcomer {};

void newcomer_exits(int) {
    const char text[] = "newcomer\n";
    (void)!::write(2, text, sizeof text - 1);
    ::_exit(4);
}

void newcomer_returns(int) {}

void newcomer_hands_back(int signal) {
    const char text[] = "newcomer\n";
    (void)!::write(2, text, sizeof text - 1);
    ::sigaction(signal, &found_by_newcomer, nullptr);
    ::raise(signal);
}

void install_newcomer(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &found_by_newcomer);
}

// Reads the last byte of a mapping of `path` after cutting the file to nothing: a
// fault outside every watched mapping.
[[noreturn]] void fault_outside(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    const auto* p = static_cast<const volatile std::uint8_t*>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
    if (::truncate(path.c_str(), 0) != 0) std::_Exit(2);
    std::_Exit(p[4095]);
}

// A handler installed after the open does not see the faults of our mappings once a
// check has put ours back in front; it still gets the faults elsewhere, once, and what
// it hands back or leaves unmended ends the process as a fault always did.
TEST_F(MappingGuardTest, HandlersInstalledLaterGetOnlyTheFaultsOutsideOurMappings) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer keeps SIGBUS for itself";
#endif
    const std::string other = (dir_ / "other.bin").string();
    fs::copy_file(path_, other);
    const mio::mmap_source first_open(path_);  // installs the guard's handler
    // Each case cuts the file in a child process; the file has its size again at the start of each.
    const auto read_cut_mapping = [&] {
        fs::resize_file(path_, bytes);
        const mio::mmap_source watched(path_);
        install_newcomer(newcomer_exits);
        mapping_guard::stay_first();
        fs::resize_file(path_, bytes / 3);
        unsigned sum = 0;
        for (std::size_t i = 0; i < bytes; i += 512) sum += watched.data()[i];
        std::_Exit(sum <= 7u * (bytes / 3 / 512 + 1) ? 0 : 3);
    };
    EXPECT_EXIT(read_cut_mapping(), testing::ExitedWithCode(0), "");
    const auto check_then_cut = [&] {
        fs::resize_file(path_, bytes);
        const mio::mmap_source watched(path_);
        install_newcomer(newcomer_exits);
        try {
            mapping_guard::check_bytes_at(watched.data());
        } catch (...) {
            std::_Exit(5);
        }
        fs::resize_file(path_, 0);
        std::_Exit(watched.data()[bytes - 1]);
    };
    EXPECT_EXIT(check_then_cut(), testing::ExitedWithCode(0), "");
    const auto outside = [&](void (*handler)(int)) {
        ::alarm(20);  // a fault that went round in circles ends here instead of hanging
        fs::resize_file(other, bytes);
        install_newcomer(handler);
        mapping_guard::stay_first();
        fault_outside(other);
    };
    EXPECT_EXIT(outside(newcomer_exits), testing::ExitedWithCode(4), "newcomer");
    EXPECT_EXIT(outside(newcomer_returns), testing::KilledBySignal(SIGBUS), "");
    EXPECT_EXIT(outside(newcomer_hands_back), testing::KilledBySignal(SIGBUS), "newcomer");
}

}  // namespace

/*
 * Checks that storage written whole starts on a huge page, and that its pages pass to later
 * storage of equal size while a StorageReuse lives. Reuse shows as an unchanged address or as the
 * earlier owner's bytes still being there, while fresh pages read as zero.
 */
#include "buffer/pixel_storage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "base/limits.hpp"
#include "buffer/huge_pages.hpp"

namespace {

constexpr std::size_t frame_bytes = 1920 * 1080 * 4;  // not a whole number of huge pages

// Storage of n bytes written whole, filled with `value`; returns its address.
const std::uint8_t* filled(std::size_t n, std::uint8_t value, PixelFill fill = PixelFill::whole) {
    PixelStorage storage(n, fill);
    std::memset(storage.data(), value, n);
    // The storage is destroyed on return, so the address serves for comparison only and must not
    // be read through.
    return storage.data();
}

bool all_zero(const PixelStorage& s) {
    return std::all_of(s.data(), s.data() + s.size(), [](std::uint8_t v) { return v == 0; });
}

}  // namespace

TEST(PixelStorage, WrittenWholeStartsOnAHugePageAndIsWritableToItsEnd) {
    PixelStorage storage(frame_bytes, PixelFill::whole);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(storage.data()) % huge_page, 0u);
    std::memset(storage.data(), 1, frame_bytes);
    EXPECT_EQ(storage.data()[frame_bytes - 1], 1);
    EXPECT_EQ(storage.size(), frame_bytes);
}

TEST(StorageReuse, HandsADroppedFrameToTheNextOfItsSizeAndGivesItBackAtTheEnd) {
    {
        const StorageReuse reuse(2 * frame_bytes);
        const std::uint8_t* first = filled(frame_bytes, 7);
        PixelStorage again(frame_bytes, PixelFill::whole);
        EXPECT_EQ(again.data(), first);
        EXPECT_EQ(again.data()[frame_bytes / 2], 7);  // the same pages, not fresh ones

        // Another size, and storage written in parts, are never handed on.
        filled(frame_bytes + 4096, 9);
        filled(frame_bytes, 5, PixelFill::in_parts);
        // again still holds the first pages, so reused pages here could only come from the two
        // storages just dropped.
        PixelStorage other(frame_bytes, PixelFill::whole);
        EXPECT_TRUE(all_zero(other));
    }
    // again and other were dropped before reuse, which is destroyed last in that scope, so zeros
    // here show that its end released what it kept.
    PixelStorage after(frame_bytes, PixelFill::whole);
    EXPECT_TRUE(all_zero(after));
}

TEST(StorageReuse, KeepsNoMoreThanItsBytes) {
    const StorageReuse reuse(frame_bytes);
    {
        PixelStorage a(frame_bytes, PixelFill::whole);
        PixelStorage b(frame_bytes, PixelFill::whole);
        std::memset(a.data(), 3, frame_bytes);
        std::memset(b.data(), 3, frame_bytes);
    }  // one is kept, the other given back
    PixelStorage kept(frame_bytes, PixelFill::whole);
    // Both storages must be alive together: kept takes the single retained frame, which leaves
    // none for fresh.
    PixelStorage fresh(frame_bytes, PixelFill::whole);
    EXPECT_EQ(kept.data()[0], 3);
    EXPECT_TRUE(all_zero(fresh));
}

TEST(StorageReuse, LastsWhileAnyScopeLives) {
    const StorageReuse outer(frame_bytes);
    {
        const StorageReuse inner(frame_bytes);
        filled(frame_bytes, 4);
    }
    PixelStorage kept(frame_bytes, PixelFill::whole);
    EXPECT_EQ(kept.data()[0], 4);
}

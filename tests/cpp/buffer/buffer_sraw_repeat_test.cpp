/*
 * Checks that a Buffer_SRAW_Repeat shows the pixels of the Buffer_DBOD or Buffer_SRAW it points at
 * and stores none itself. The fixture builds one undecoded target of each kind afresh for its
 * tests. Reading through a repeat decodes the target if its cache is empty, so the tests look at
 * the target's cache, by address and by content. The last test does without the fixture and uses
 * null targets of both pointer types.
 */
#include "buffer/buffer_sraw_repeat.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "buffer/buffer_dbod.hpp"
#include "buffer/buffer_sraw.hpp"
#include "buffer/frame_fixtures.hpp"

namespace {

using test::bytes;
using test::Payload;

constexpr std::uint64_t width = 4;
constexpr std::uint64_t height = 2;

const bytes picture = test::pattern_pixels(width * height, 6);

class RepeatTest : public testing::Test {
protected:
    // Members are initialised in declaration order and the buffers below take payload.source(), so
    // both payloads must stay declared first.
    Payload dbod_payload{test::dbod_data(picture)};
    // Four pixels fill one 2 x 2 block, while the 4 x 2 frame has room for two, so the right half
    // has no record.
    Payload sraw_payload{test::SrawData(2).pixels(test::pattern_pixels(4, 1)).take()};
    Buffer_DBOD dbod{test::frame_info(width, height), dbod_payload.source(), nullptr};
    Buffer_SRAW sraw{test::frame_info(width, height), sraw_payload.source(), nullptr, 0};
};

void expect_fixed_base(const Buffer_SRAW_Repeat& repeat) {
    EXPECT_EQ(repeat.width, 0u);
    EXPECT_EQ(repeat.height, 0u);
    EXPECT_EQ(repeat.channels, 4u);
    EXPECT_EQ(repeat.kind, 0);
    // A failed ASSERT returns from this helper only; here it keeps std::get from throwing on the
    // wrong alternative.
    ASSERT_EQ(repeat.source.index(), 0u);
    EXPECT_TRUE(std::get<byte_span>(repeat.source).empty());
    EXPECT_FALSE(repeat.has_buffer());
}

TEST_F(RepeatTest, ConstructorsSetTargetAndFlag) {
    const Buffer_SRAW_Repeat hold{repeat_target(&dbod)};
    const Buffer_SRAW_Repeat sampled{repeat_target(&sraw), true};
    const Buffer_SRAW_Repeat of_sraw(sraw);
    const Buffer_SRAW_Repeat of_dbod(dbod);
    for (const auto* repeat : {&hold, &sampled, &of_sraw, &of_dbod}) {
        expect_fixed_base(*repeat);
        EXPECT_TRUE(repeat->has_target());
    }
    EXPECT_FALSE(hold.sampled);
    EXPECT_TRUE(sampled.sampled);
    EXPECT_FALSE(of_sraw.sampled);
    EXPECT_FALSE(of_dbod.sampled);
    // std::get throws if ref holds the other pointer type, so these lines check the type as well
    // as the address.
    EXPECT_EQ(std::get<Buffer_DBOD*>(hold.ref), &dbod);
    EXPECT_EQ(std::get<Buffer_SRAW*>(sampled.ref), &sraw);
    EXPECT_EQ(std::get<Buffer_SRAW*>(of_sraw.ref), &sraw);
    EXPECT_EQ(std::get<Buffer_DBOD*>(of_dbod.ref), &dbod);

    const Buffer_SRAW_Repeat copy(sampled);
    EXPECT_EQ(copy.ref, sampled.ref);
    EXPECT_TRUE(copy.sampled);
}

TEST_F(RepeatTest, ShowsTheTargetsPixelsWithoutACopyOfItsOwn) {
    Buffer_SRAW_Repeat first(dbod);
    Buffer_SRAW_Repeat second{repeat_target(&dbod), true};
    EXPECT_FALSE(first.get_ref_cache()->has_value());
    EXPECT_EQ(first.get_framebuffer(), picture);
    EXPECT_TRUE(dbod.has_buffer());
    EXPECT_FALSE(first.has_buffer());
    EXPECT_EQ(first.get_ref_cache(), &dbod.cache);
    EXPECT_EQ(second.get_ref_cache(), first.get_ref_cache());
    EXPECT_EQ(second.get_framebuffer(), dbod.get_framebuffer());

    Buffer_SRAW_Repeat of_sraw(sraw);
    EXPECT_EQ(of_sraw.get_framebuffer(), sraw.get_framebuffer());
    EXPECT_EQ(of_sraw.get_ref_cache(), &sraw.cache);
}

TEST_F(RepeatTest, DecodesTheTargetAgainAfterItWasCleared) {
    Buffer_SRAW_Repeat repeat(dbod);
    repeat.get_framebuffer();
    dbod.clear_cache();
    repeat.clear_cache();  // concerns only the repeat's own, empty, cache
    EXPECT_FALSE(repeat.get_ref_cache()->has_value());
    EXPECT_EQ(repeat.get_framebuffer(), picture);
    EXPECT_EQ(*repeat.get_ref_cache(), picture);
}

TEST_F(RepeatTest, UnrollDecodesTheTargetEvenWhenItHoldsPixels) {
    Buffer_SRAW_Repeat repeat(dbod);
    // Four marker bytes instead of the 32-byte picture show that a filled target cache is returned
    // as it is, without a decode.
    dbod.cache = bytes{7, 7, 7, 7};
    EXPECT_EQ(repeat.get_framebuffer(), (bytes{7, 7, 7, 7}));
    repeat.unroll_source_to_cache();
    EXPECT_EQ(dbod.cache, picture);
    EXPECT_FALSE(repeat.has_buffer());
}

TEST_F(RepeatTest, FailedTargetGivesNothing) {
    // The data ends after 8 + 4 = 12 bytes, but the first pixel starts at 9 and needs four bytes,
    // up to 13, the offset in the message below.
    const Payload broken(test::ByteBuilder{}.fill(8).raw({0x01, 1, 2, 3}).take());  // announces 2 pixels
    Buffer_DBOD target(test::frame_info(width, height), broken.source(), nullptr);
    Buffer_SRAW_Repeat repeat(target);
    std::vector<std::uint8_t> out{1};
    const auto [stdout_text, stderr_text] = test::captured([&] { out = repeat.get_framebuffer(); });
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(repeat.get_ref_cache(), &target.cache);
    EXPECT_FALSE(repeat.get_ref_cache()->has_value());
    EXPECT_EQ(stderr_text, "Error reading stream at offset: 13\n");
}

TEST(Repeat, NullTargetShowsNothing) {
    for (const repeat_target& ref : {repeat_target(static_cast<Buffer_DBOD*>(nullptr)),
                                     repeat_target(static_cast<Buffer_SRAW*>(nullptr))}) {
        Buffer_SRAW_Repeat repeat(ref, true);
        expect_fixed_base(repeat);
        EXPECT_FALSE(repeat.has_target());
        repeat.unroll_source_to_cache();
        EXPECT_TRUE(repeat.get_framebuffer().empty());
        // Without a target the repeat's own cache, still empty, takes its place, so the caller
        // gets a usable pointer and not null.
        EXPECT_EQ(repeat.get_ref_cache(), &repeat.cache);
        EXPECT_FALSE(repeat.get_ref_cache()->has_value());
    }
}

}  // namespace

/*
 * Builds layer headers in memory from LNAM, LNAW and LRHD chunks, constructs Layer objects from
 * them and checks the decoded fields, the display texts and the errors for damaged input. Tests
 * that vary field values edit a LayerHeaderFields and hand it to make_layer, which serialises it
 * afresh; tests that need broken or unusual chunks assemble the bytes with ByteBuilder. Damage to
 * the chunk structure is expected as format_error, an empty name chunk as std::length_error, and a
 * null shared empty frame as std::invalid_argument.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "container/format_error.hpp"
#include "layer/layer.hpp"
#include "support/frame_builder.hpp"

namespace {

using test::ByteBuilder;
using test::bytes;
using test::LayerHeaderFields;

// The argument order differs from the constructor's: frame_bytes comes second here but last in
// Layer. The three numbers share one type, so a swap would still compile.
std::shared_ptr<Layer> make_layer(const bytes& header, std::size_t frame_bytes = 48, std::size_t clip = 0,
                                  std::size_t index = 0) {
    // The span owns nothing and is valid only while header lives. The overload below passes a
    // temporary that is gone once it returns, so checks on its result rely on the layer not
    // reading the header again.
    const byte_span span(header);
    return std::make_shared<Layer>(span, clip, index, frame_bytes);
}

// Serialises f at the moment of the call, so a test can change one field and call again to get a
// layer from the new bytes.
std::shared_ptr<Layer> make_layer(const LayerHeaderFields& f) { return make_layer(test::layer_header_chunks(f)); }

TEST(LayerHeader, FieldsAtTheirOffsets) {
    LayerHeaderFields f;
    // Four different bytes, so a wrong byte order or a shifted offset changes the number.
    f.first_frame_num = 0x01020304;
    // Signedness differs by field: 0xFFFFFFFE must come back as -2 here, while 0xFFFFFFFF in the
    // unsigned frames_amount stays 4294967295.
    f.frame_offset = 0xFFFFFFFE;
    f.frames_amount = 0xFFFFFFFF;
    f.opacity_raw = 128;
    f.repeat_in = 2;
    f.repeat_out = 3;
    f.group_id = 0xFE;
    f.blend_mode = 21;
    f.lrhd_size = 80;  // longer payloads keep the same offsets
    const auto layer = make_layer(f);

    EXPECT_EQ(layer->first_frame_num, 0x01020304u);
    EXPECT_EQ(layer->frame_offset, -2);
    EXPECT_EQ(layer->frames_amount, 0xFFFFFFFFu);
    EXPECT_EQ(layer->opacity_raw, 128);
    EXPECT_EQ(layer->opacity, 50.0);
    EXPECT_EQ(layer->repeat_in_type, repeat_t::PINGPONG);
    EXPECT_EQ(layer->repeat_out_type, repeat_t::HOLD);
    EXPECT_EQ(layer->group_id, 0xFEu);
    EXPECT_EQ(layer->blend_mode, blendmode_t::HARDLIGHT);
    EXPECT_TRUE(layer->contents.empty());
    EXPECT_TRUE(layer->frame_to_buffer.empty());

    // Both sides of the 32-bit sign change: 0x7FFFFFFF is the largest offset and the next bit
    // pattern, 0x80000000, is the smallest.
    f.frame_offset = 0x7FFFFFFF;
    EXPECT_EQ(make_layer(f)->frame_offset, 2147483647);
    f.frame_offset = 0x80000000;
    EXPECT_EQ(make_layer(f)->frame_offset, -2147483648LL);
}

TEST(LayerHeader, CodesOutsideTheTablesAreKeptAsRead) {
    LayerHeaderFields f;
    // Repeat codes end at 3 and blend codes at 28. A code beyond them stays in the member as its
    // raw number; only the conversion to text falls back, to NONE or COLOR.
    f.repeat_in = 7;
    f.repeat_out = 255;
    f.blend_mode = 0xFFFFFFFF;
    const auto layer = make_layer(f);
    EXPECT_EQ(static_cast<int>(layer->repeat_in_type), 7);
    EXPECT_EQ(static_cast<int>(layer->repeat_out_type), 255);
    EXPECT_EQ(Layer::repeat_t_to_str(layer->repeat_in_type), "NONE");
    EXPECT_EQ(Layer::blendmode_t_to_str(layer->blend_mode), "COLOR");
}

TEST(LayerHeader, Flags) {
    struct Case {
        std::uint8_t flags;
        bool invisible, lighttable, stencil, locked, position_locked, preserve_trans;
    };
    // 0x55 sets bits 0, 2, 4 and 6, and 0x22 sets bits 1 and 5, so together they touch the six
    // flags once each. 0x88 sets bits 3 and 7, which belong to no flag, so everything stays false.
    const Case cases[] = {
        {0x55, true, false, true, true, false, true},
        {0x88, false, false, false, false, false, false},
        {0x22, false, true, false, false, true, false},
        {0xFF, true, true, true, true, true, true},
    };
    for (const Case& c : cases) {
        LayerHeaderFields f;
        f.flags = c.flags;
        const auto layer = make_layer(f);
        // The cast makes the trace show a number; a std::uint8_t would be streamed as a character.
        SCOPED_TRACE(static_cast<int>(c.flags));
        EXPECT_EQ(layer->invisible, c.invisible);
        EXPECT_EQ(layer->lighttable, c.lighttable);
        EXPECT_EQ(layer->stencil, c.stencil);
        EXPECT_EQ(layer->locked, c.locked);
        EXPECT_EQ(layer->position_locked, c.position_locked);
        EXPECT_EQ(layer->preserve_trans, c.preserve_trans);
    }
}

TEST(LayerHeader, OpacityIsRoundedPercent) {
    // The percent is raw * 100 / 255 rounded to the nearest whole number: 127 gives 49.8 and so
    // 50, 2 gives 0.78 and so 1, 1 gives 0.39 and so 0. Truncation would fail on 127, 254 and 191.
    // The results are whole, so comparing doubles exactly works.
    const std::pair<std::uint8_t, double> cases[] = {{0, 0}, {1, 0}, {2, 1}, {128, 50}, {127, 50}, {254, 100},
                                                     {255, 100}, {64, 25}, {191, 75}};
    for (const auto& [raw, percent] : cases) {
        LayerHeaderFields f;
        f.opacity_raw = raw;
        EXPECT_EQ(make_layer(f)->opacity, percent) << static_cast<int>(raw);
    }
}

TEST(LayerHeader, NamesAreCopiedByteForByteWithoutTheirLastByte) {
    LayerHeaderFields f;
    f.name_ascii = "Ink";
    // A hex escape runs on for as long as hex digits follow. Here t and { end the escapes; a
    // letter from a to f or a digit in their place would be swallowed.
    f.name = "T\xC3\xBCte \xFF{}";  // UTF-8, a stray byte and braces, all kept as they are
    auto layer = make_layer(f);
    EXPECT_EQ(layer->name_ascii, "Ink");
    EXPECT_EQ(layer->name, "T\xC3\xBCte \xFF{}");

    // A one-byte payload holds only the dropped byte.
    const bytes header = ByteBuilder()
                             .chunk("LNAM", bytes{'A', 'B', 0x7F})
                             .chunk("LNAW", bytes{0x41})
                             .chunk("LRHD", test::lrhd_bytes({}))
                             .take();
    layer = make_layer(header);
    // The last byte goes by position, not by value: 0x7F is dropped just as a zero would be.
    EXPECT_EQ(layer->name_ascii, "AB");
    EXPECT_EQ(layer->name, "");
}

TEST(LayerHeader, EmptyFrameIsAllZeroOfTheFrameSize) {
    const bytes header = test::layer_header_chunks({});
    // Size 0 must still produce a frame that has a value, only without pixels. For that size
    // all_of is trivially true, so the size check carries the test.
    for (std::size_t size : {std::size_t{48}, std::size_t{0}}) {
        const auto layer = make_layer(header, size);
        ASSERT_TRUE(layer->empty_frame);
        auto& frame = layer->empty_frame->get();
        // Fatal on purpose, because the lines after it dereference the frame.
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->size(), size);
        const bytes pixels = frame->to_vector();
        EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](std::uint8_t v) { return v == 0; }));
    }
}

TEST(LayerHeader, LayersShareTheGivenEmptyFrame) {
    const bytes header = test::layer_header_chunks({});
    const byte_span span(header);
    auto shared = std::make_shared<EmptyFrame>(12);
    const auto a = std::make_shared<Layer>(span, 0, 0, shared);
    const auto b = std::make_shared<Layer>(span, 0, 1, shared);
    // Comparing addresses proves that both layers reach one and the same frame, which equal
    // contents would not show.
    EXPECT_EQ(&a->empty_frame->get(), &b->empty_frame->get());
    EXPECT_EQ(a->empty_frame->get()->size(), 12u);
    EXPECT_THROW(std::make_shared<Layer>(span, 0, 2, std::shared_ptr<EmptyFrame>{}), std::invalid_argument);
}

TEST(LayerHeader, DisplayTexts) {
    // The position in this array is the blend code, so the order must stay as it is: index 4 is
    // Light and index 21 is Hard Light.
    const char* const blend[] = {"Color",       "Behind",       "Erase",       "Shade",      "Light",
                                 "Colorize",    "Tint",         "Saturate2",   "Value",      "Add",
                                 "Sub",         "Multiply",     "Screen",      "Replace",    "Substitute",
                                 "Difference",  "Divide",       "Overlay",     "Overlay2",   "Dodge",
                                 "Burn",        "Hard Light",   "Soft Light",  "Grain Extract",
                                 "Grain Merge", "Subtract",     "Darken Only", "Lighten Only", "Alpha Diff"};
    for (int code = 0; code < 29; ++code)
        EXPECT_EQ(Layer::blendmode_t_to_str(static_cast<blendmode_t>(code)), blend[code]);
    // 29 is the first code past the table and -1 lies before it. The fallback is spelled COLOR in
    // capitals, distinct from the text Color of code 0.
    EXPECT_EQ(Layer::blendmode_t_to_str(static_cast<blendmode_t>(29)), "COLOR");
    EXPECT_EQ(Layer::blendmode_t_to_str(static_cast<blendmode_t>(-1)), "COLOR");

    EXPECT_EQ(Layer::repeat_t_to_str(repeat_t::NONE), "NONE");
    EXPECT_EQ(Layer::repeat_t_to_str(repeat_t::REPEAT), "REPEAT");
    EXPECT_EQ(Layer::repeat_t_to_str(repeat_t::PINGPONG), "PINGPONG");
    EXPECT_EQ(Layer::repeat_t_to_str(repeat_t::HOLD), "HOLD");
    EXPECT_EQ(Layer::repeat_t_to_str(static_cast<repeat_t>(4)), "NONE");
}

TEST(LayerHeader, PrintInfoText) {
    LayerHeaderFields f;
    // The two names differ so that the text shows which one is printed: it is name, not
    // name_ascii. The first frame number 77 does not appear in the text at all.
    f.name = "Ink";
    f.name_ascii = "ascii";
    f.first_frame_num = 77;
    f.frame_offset = 0xFFFFFFFE;
    f.frames_amount = 12;
    f.repeat_in = 7;
    f.repeat_out = 2;
    f.group_id = 3;
    f.opacity_raw = 128;
    f.blend_mode = 4;
    f.flags = 0x55;
    const auto layer = make_layer(f);
    const std::string expected =
        "Layer:\nName: Ink\nFrame Offset: -2\nFrames in Layer: 12\nRepeat In / Repeat Out: NONE / PINGPONG\n"
        "Group: 3\n\nOpacity: 50%\nBlend Mode: Light\n\nLayer Flags:\nInvisible: true\nLighttable: false\n"
        "Stencil Mode: true\nLocked: true\nPosition Locked: false\nPreserve Transparency: true\n";
    EXPECT_EQ(layer->info_text(), expected);

    // Capturing starts before the call and ends when the text is fetched; print_info must write
    // exactly what info_text returns, with no extra newline.
    testing::internal::CaptureStdout();
    layer->print_info();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);

    // The opposite values of the first run: opacity 255 gives 100%, code 29 takes the COLOR
    // fallback, and 0x88 leaves the flags false. The newlines in the searched texts pin whole
    // lines, so a partial number cannot match.
    f.opacity_raw = 255;
    f.blend_mode = 29;
    f.flags = 0x88;
    f.frame_offset = 5;
    const std::string full = make_layer(f)->info_text();
    EXPECT_NE(full.find("\nFrame Offset: 5\n"), std::string::npos);
    EXPECT_NE(full.find("\nOpacity: 100%\nBlend Mode: COLOR\n"), std::string::npos);
    EXPECT_NE(full.find("Invisible: false\nLighttable: false\nStencil Mode: false\nLocked: false\n"
                        "Position Locked: false\nPreserve Transparency: false\n"),
              std::string::npos);
}

// Each damaged header and the error it gives.
TEST(LayerHeader, DamagedHeadersThrowFormatErrorNamingTheLayer) {
    const bytes good = test::layer_header_chunks({});
    // One chunk is a 4-byte tag, a 4-byte length and a payload of 3 letters plus the dropped byte,
    // 12 bytes in all. That is why the messages below expect LNAW at offset 12 and LRHD at offset
    // 24.
    const bytes lnam = ByteBuilder().chunk("LNAM", test::with_dropped_byte("Ink")).take();
    const bytes lnam_lnaw = ByteBuilder().raw(lnam).chunk("LNAW", test::with_dropped_byte("Ink")).take();
    LayerHeaderFields short_lrhd;
    short_lrhd.lrhd_size = 12;

    struct Case {
        const char* what;
        bytes header;
        // Compared in full when it is not empty; the prefix naming clip and layer is checked
        // either way.
        std::string message;
    };
    // Cutting at 6 leaves the tag and half of the length field; cutting at 10 leaves the complete
    // 8-byte head and two bytes after it.
    const std::vector<Case> cases = {
        {"empty span", {}, "layer header of clip 2, layer 0: no layer header was found (LNAM, LNAW, LRHD)"},
        {"LNAM head cut", bytes(good.begin(), good.begin() + 6), ""},
        {"LNAM payload past end", bytes(good.begin(), good.begin() + 10), ""},
        {"no LNAW tag", ByteBuilder().raw(lnam).chunk("LNAX", test::with_dropped_byte("Ink")).take(),
         "layer header of clip 2, layer 0: no LNAW chunk at offset 12"},
        {"ends before LNAW", lnam, ""},
        {"ends before LRHD", lnam_lnaw, ""},
        {"no LRHD tag", ByteBuilder().raw(lnam_lnaw).chunk("LRHX", bytes(64, 0)).take(),
         "layer header of clip 2, layer 0: no LRHD chunk at offset 24"},
        {"LRHD past end", bytes(good.begin(), good.end() - 1), ""},
        {"LRHD too short", test::layer_header_chunks(short_lrhd),
         "layer header of clip 2, layer 0: LRHD payload is 12 bytes, 64 are needed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A manual try is used because the text of the error matters too. ADD_FAILURE does not end
        // the test, so the remaining cases still run.
        try {
            make_layer(c.header, 48, 2, 0);
            ADD_FAILURE() << "no error";
        } catch (const format_error& e) {
            const std::string message = e.what();
            if (!c.message.empty()) {
                EXPECT_EQ(message, c.message);
            }
            // rfind with position 0 can match only at the start, which makes this a test for a
            // prefix.
            EXPECT_EQ(message.rfind("layer header of clip 2, layer 0: ", 0), 0u) << message;
        }
    }

    // A null span, as a failed header search gives.
    EXPECT_THROW(std::make_shared<Layer>(byte_span{}, 0, 0, std::size_t{4}), format_error);
}

TEST(LayerHeader, EmptyNameChunkThrowsLengthError) {
    const struct {
        // A chunk of length 0 is well formed but has no last byte to drop, so it is reported apart
        // from structural damage, with the name of the chunk at fault.
        bytes lnam, lnaw;
        const char* message;
    } cases[] = {
        {{}, test::with_dropped_byte("Ink"), "layer name chunk LNAM of clip 0, layer 1 is empty"},
        {test::with_dropped_byte("Ink"), {}, "layer name chunk LNAW of clip 0, layer 1 is empty"},
    };
    for (const auto& c : cases) {
        const bytes header =
            ByteBuilder().chunk("LNAM", c.lnam).chunk("LNAW", c.lnaw).chunk("LRHD", test::lrhd_bytes({})).take();
        try {
            make_layer(header, 48, 0, 1);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const std::length_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace

// MPEG-1 streams that say they keep the constrained parameters of ISO/IEC 11172-2, as their own
// headers show, and the settings that cannot keep them.
#include "support/encoder_host.h"
#include "support/outside_decoder.h"
#include "support/stream_parser.h"
#include "support/vbv_checker.h"

#include <gmock/gmock.h>

#include <functional>

namespace tarvex::test {
namespace {

constexpr int frames = 7; // two P pictures and their B pictures

// The defaults sit exactly on two limits: 352 by 288 is 22 * 18 = 396 macroblocks, and at 25 Hz
// that makes 9900 a second. A case therefore names just what it moves off that point.
struct constrained_case {
    const char* name;
    int width = 352;
    int height = 288;
    int frame_rate_code = TVX_FPS_25;
    double bit_rate = 1'150'000; // constant
    int flag = 1;
    std::function<void(mpeg_v_settings&)> change = [](mpeg_v_settings&) {};
    const char* refusal = nullptr; // the start of the check's message, for settings it refuses
};

mpeg_v_settings settings_of(const constrained_case& c)
{
    mpeg_v_settings s = preset(TVX_PRESET_MPEG1, c.width, c.height);
    s.frame_rate_code = c.frame_rate_code;
    s.constrained_parameters = c.flag;
    s.vbv_buffer_size = 0;
    set_constant_rate(s, c.bit_rate);
    // Runs last so that it can override what is set above. A change that assigns a whole preset,
    // as for Video CD, also replaces the size and the flag.
    c.change(s);
    return s;
}

// What a decoder built for constrained streams may rely on, read from the stream alone.
void expect_constrained(const parsed_stream& stream)
{
    for (const parsed_sequence& seq : stream.sequences) {
        // Sides are rounded up to whole macroblocks: 352 by 240 gives 22 * 15 = 330, which at
        // 29.97 Hz is about 9890 a second and just fits.
        const int macroblocks = (seq.horizontal_size + 15) / 16 * ((seq.vertical_size + 15) / 16);
        EXPECT_LE(seq.horizontal_size, 768);
        EXPECT_LE(seq.vertical_size, 576);
        EXPECT_LE(macroblocks, 396);
        EXPECT_LE(macroblocks * seq.frame_rate, 9900);
        EXPECT_LE(seq.frame_rate, 30);
        // The rate counts in steps of 400 bits per second, so 4640 is 1'856'000, and the buffer in
        // steps of 16384 bits, so 20 is 40 KiB.
        EXPECT_LE(seq.bit_rate / 400, 4640);
        EXPECT_LE(seq.vbv_buffer_size, 20);
    }
    for (const parsed_picture& pic : stream.pictures) {
        for (const auto& direction : pic.f_code) {
            // 15 marks a direction the picture does not use, such as backward in a P picture.
            // Index 0 is enough, as MPEG-1 has one f_code for both components of a vector.
            const bool used = direction[0] != 15;
            EXPECT_TRUE(!used || direction[0] <= 4) << pic.type << direction[0];
        }
    }
}

TEST(constrained_parameters, a_stream_keeps_them_or_the_check_refuses_its_settings)
{
    // Some refused cases break a single limit: 1'856'001 is one above the highest rate, and 784 by
    // 112 is only 49 * 7 = 343 macroblocks, so its width alone is wrong. QCIF at 50 Hz has 99 * 50
    // = 4950 macroblocks a second and fails by its frame rate.
    const constrained_case cases[]{
        // The buffer derived from these rates is larger than 20.
        {.name = "CIF"},
        {.name = "QCIF", .width = 176, .height = 144, .bit_rate = 1'000'000},
        {.name = "SIF at 29.97 Hz and the highest rate",
         .height = 240,
         .frame_rate_code = TVX_FPS_29_97,
         .bit_rate = 1'856'000},
        {.name = "the widest picture", .width = 768, .height = 128},
        {.name = "a low rate", .bit_rate = 500'000},
        {.name = "Video CD", .change = [](mpeg_v_settings& s) { s = preset(TVX_PRESET_VCD); }},

        {.name = "variable rate",
         .change = [](mpeg_v_settings& s) { set_variable_rate(s, 1'150'000, 1'856'000); },
         .refusal = "V303:"},
        {.name = "constant quantiser",
         .change = [](mpeg_v_settings& s) { set_constant_quantiser(s, 8); },
         .refusal = "V303:"},
        {.name = "constant frame size",
         .change = [](mpeg_v_settings& s) { s.feature_flags |= TVX_FEATURE_CONSTANT_FRAME_SIZE; },
         .refusal = "V304:"},
        {.name = "a rate above the limit", .bit_rate = 1'856'001, .refusal = "V140:"},
        {.name = "CIF at 29.97 Hz", .frame_rate_code = TVX_FPS_29_97, .refusal = "V139:"},
        {.name = "QCIF at 50 Hz",
         .width = 176,
         .height = 144,
         .frame_rate_code = TVX_FPS_50,
         .refusal = "V139:"},
        {.name = "too wide", .width = 784, .height = 112, .refusal = "V139:"},
        {.name = "too high", .width = 16, .height = 592, .refusal = "V139:"},
        {.name = "a buffer above the limit",
         .change = [](mpeg_v_settings& s) { s.vbv_buffer_size = 21; },
         .refusal = "V141:"},
        {.name = "a forward f_code above the limit",
         .change = [](mpeg_v_settings& s) { s.motion_data[0].forw_hor_f_code = 5; },
         .refusal = "V142:"},
        {.name = "a backward f_code above the limit",
         .change = [](mpeg_v_settings& s) { s.motion_data[1].back_vert_f_code = 5; },
         .refusal = "V145:"},

        // Without the flag nothing is promised, and these are made.
        {.name = "CIF without the flag", .flag = 0},
        {.name = "CIF at 29.97 Hz without the flag", .frame_rate_code = TVX_FPS_29_97, .flag = 0},
        {.name = "variable rate without the flag",
         .flag = 0,
         .change = [](mpeg_v_settings& s) { set_variable_rate(s, 1'150'000, 1'856'000); }},
        {.name = "MPEG-1 DVD",
         .flag = 0,
         .change = [](mpeg_v_settings& s) { s = preset(TVX_PRESET_DVD_MPEG1); }},
    };
    for (const constrained_case& c : cases) {
        SCOPED_TRACE(c.name);
        const mpeg_v_settings s = settings_of(c);
        const message_log log;
        if (c.refusal) {
            EXPECT_NE(tarvexVideoChkSettings(message_log::get_rc, &s, CHK_OPT_SYNTAX_ONLY, nullptr),
                      0);
            EXPECT_EQ(encoder_host(s).init_result, TVX_ERROR);
            // The log holds the messages of both the check and Init, and one setting may break
            // several rules, so the expected message need only be among them.
            EXPECT_THAT(log.errors(), testing::Contains(testing::StartsWith(c.refusal)));
            continue;
        }

        ASSERT_EQ(tarvexVideoCheckSettings(&s), 0) << testing::PrintToString(log.errors());
        // The pictures take their size from the case, not from the settings, so a `change` that
        // swaps in a preset has to keep that size.
        const clip source =
            make_clip(filmed({.width = c.width, .height = c.height, .grain = 3}), frames);
        const encoded_stream encoded = encode(s, source);
        ASSERT_EQ(encoded.result, TVX_OK);
        EXPECT_TRUE(decodes_to(encoded.bytes(), encoded.reconstruction));

        const parsed_stream stream = parse_stream(encoded.bytes());
        for (const parsed_sequence& seq : stream.sequences)
            EXPECT_EQ(seq.constrained_parameters, s.constrained_parameters != 0);
        // Asks the final settings and not c.flag, since a preset assigned by `change` may have set
        // the flag otherwise.
        if (s.constrained_parameters) {
            expect_constrained(stream);
            EXPECT_TRUE(obeys_vbv(encoded.bytes()));
        }
    }
}

} // namespace
} // namespace tarvex::test

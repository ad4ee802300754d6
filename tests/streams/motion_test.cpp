// Every search method through the whole encoder.
#include "support/encoder_host.h"
#include "support/outside_decoder.h"

#include <gtest/gtest.h>

namespace tarvex::test {
namespace {

// Methods are counted in pairs: the value halved gives the method and the low bit adds half-pel
// vectors, so 5 is method 2 with them. The values run from 0 to 35.
constexpr int search_method_count = 2 * 18; // each method without and with half-pel vectors

struct material {
    const char* name;
    int preset;
    int width;
    int height;
    bool interlaced;
    bool closed_gops;
};

// GoogleTest finds this by argument-dependent lookup and shows the name in place of a dump of the
// struct's bytes.
void PrintTo(const material& given, std::ostream* out)
{
    *out << given.name;
}

mpeg_v_settings settings_for(const material& given, int search_method)
{
    mpeg_v_settings settings = preset(given.preset, given.width, given.height);
    if (!given.interlaced && given.preset == TVX_PRESET_MPEG2)
        make_progressive(settings);
    set_gop(settings, 6, 3);
    // With the quantiser fixed, the size of a stream tells how well its pictures were predicted,
    // which the size comparison between methods relies on.
    set_constant_quantiser(settings, 4);
    settings.closed_gop_interval = given.closed_gops;
    settings.search_method = static_cast<uint8_t>(search_method);
    // Three and two share no factor, so any six values in a row pair each of 0, 1 and 2 with both
    // half-pel choices: 4 gives 1, 5 gives 2, 6 gives 0.
    settings.mv_qscale = search_method % 3; // 0 makes the thresholds follow the variance
    return settings;
}

// The view grows as it pans, so that there is motion across every edge.
clip clip_for(const material& given)
{
    return make_clip({.width = given.width,
                      .height = given.height,
                      .pan_x = 1.3,
                      .pan_y = -0.7,
                      .zoom = 0.06,
                      .grain = 1,
                      .interlaced = given.interlaced},
                     11);
}

class motion_streams : public testing::TestWithParam<material> {};

// The streams are joined, since starting a decoder takes longer than all of them.
TEST_P(motion_streams, decode_without_drift)
{
    const clip source = clip_for(GetParam());
    // Streams and reconstructions are appended in the same order, so that each decoded picture
    // meets its own counterpart at the end.
    std::vector<uint8_t> joined;
    clip expected;
    size_t bytes_without_search = 0;
    for (int method = 0; method < search_method_count; ++method) {
        const encoded_stream coded = encode(settings_for(GetParam(), method), source);
        ASSERT_EQ(coded.result, TVX_OK) << "search_method " << method;
        // This holds the encoder's own reconstruction against the source; whether a decoder
        // arrives at that same reconstruction is left to the last check.
        EXPECT_GT(luma_psnr(coded.reconstruction, source), 34) << "search_method " << method;
        // Value 0 has to run first, since its size is the baseline for the later ones. Values 1 to
        // 3 are not compared, nor are pictures of one or two macroblocks.
        if (method == 0) {
            bytes_without_search = coded.bytes().size();
        } else if (method >= TVX_SEARCH_METHOD(2, false) && GetParam().width > 32) {
            EXPECT_LT(coded.bytes().size(), bytes_without_search) << "search_method " << method;
        }
        joined.insert(joined.end(), coded.bytes().begin(), coded.bytes().end());
        expected.insert(expected.end(), coded.reconstruction.begin(), coded.reconstruction.end());
    }
    EXPECT_TRUE(decodes_to(joined, expected));
}

// At 16x32 interlaced, each field is a single macroblock high.
constexpr material materials[]{
    {"progressive_open", TVX_PRESET_MPEG2, 80, 64, false, false},
    {"progressive_closed", TVX_PRESET_MPEG2, 80, 64, false, true},
    {"interlaced_open", TVX_PRESET_MPEG2, 80, 64, true, false},
    {"interlaced_closed", TVX_PRESET_MPEG2, 80, 64, true, true},
    {"mpeg1", TVX_PRESET_MPEG1, 80, 64, false, false},
    {"one_macroblock", TVX_PRESET_MPEG2, 16, 16, false, false},
    {"two_macroblocks_across", TVX_PRESET_MPEG2, 32, 16, false, true},
    {"two_macroblocks_interlaced", TVX_PRESET_MPEG2, 16, 32, true, false},
};

// The empty prefix leaves names such as motion_streams.decode_without_drift/0, numbered by place
// in the array, so inserting a row renumbers those behind it.
INSTANTIATE_TEST_SUITE_P(, motion_streams, testing::ValuesIn(materials));

TEST(exact_search_methods, write_the_same_bytes_at_every_processor_level)
{
    for (const bool interlaced : {false, true}) {
        const material given{"", TVX_PRESET_MPEG2, 64, 64, interlaced, true};
        const clip source = clip_for(given);
        for (int method = 0; method < search_method_count; ++method) {
            if (method / 2 == 0 || method / 2 == 2)
                continue; // these sample, except at the plain level
            mpeg_v_settings settings = settings_for(given, method);
            settings.feature_flags |= TVX_FEATURE_NO_THREADS;
            // The lambda returns by value, so the bytes outlive the temporary encode result.
            const auto bytes_at = [&](int mode) {
                return encode(settings, source, {.processor_mode = mode, .reconstruct = false})
                    .bytes();
            };
            const std::vector<uint8_t> plain = bytes_at(TVX_CPU_PLAIN);
            // Without this, runs that all wrote nothing would count as equal.
            ASSERT_FALSE(plain.empty());
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing both streams.
            for (const int mode : {TVX_CPU_MMX, TVX_CPU_SSE, TVX_CPU_SSE2, TVX_CPU_DETECT})
                EXPECT_TRUE(bytes_at(mode) == plain) << "search_method " << method << ", " << mode;
        }
    }
}

} // namespace
} // namespace tarvex::test

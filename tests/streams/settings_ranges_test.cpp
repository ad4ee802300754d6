// The fields of the settings that the check does not hold to a range: a value outside the range
// that the header gives codes the stream that the header says it does.
#include "support/encoder_host.h"
#include "support/footage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tarvex::test {
namespace {

constexpr int width = 96, height = 64;

// Variable rate low enough for the coarsest quantisers, and every kind of picture.
mpeg_v_settings base(int preset_code = TVX_PRESET_DVD)
{
    // The preset supplies whatever is not set here. The cases change single fields on top of this,
    // so that a difference in the bytes can be traced to one field.
    mpeg_v_settings settings = preset(preset_code, width, height);
    set_gop(settings, 12, 3);
    set_variable_rate(settings, 60'000, 120'000);
    settings.vbv_buffer_size = 10;
    return settings;
}

mpeg_v_settings constant_quantiser()
{
    mpeg_v_settings settings = base();
    set_constant_quantiser(settings, 5);
    return settings;
}

// Loaded matrices that differ from the defaults.
mpeg_v_settings own_matrices(int chroma_format)
{
    // The luma matrices run from 8 to 71 and from 20 to 35. The load flags are left to the cases,
    // which choose whether these values are used at all.
    mpeg_v_settings settings = base();
    if (chroma_format == TVX_CHROMA_422)
        make_422(settings);
    for (int i = 0; i < 64; ++i) {
        settings.intra_matrix[i] = settings.chroma_intra_matrix[i] = static_cast<uint8_t>(8 + i);
        settings.non_intra_matrix[i] = settings.chroma_non_intra_matrix[i] =
            static_cast<uint8_t>(20 + i / 4);
    }
    // By the loop, entry 5 would be 13 and 21, as in the luma matrices. Changing it makes the
    // chroma matrices differ from luma, so that loading them as well shows in the stream.
    settings.chroma_intra_matrix[5] = 40;
    settings.chroma_non_intra_matrix[5] = 40;
    return settings;
}

// One comparison. `settings` builds a starting point, then `outside` and `inside` each change
// their own copy of it, and the two streams are compared byte for byte.
struct range_case {
    const char* name;
    std::function<mpeg_v_settings()> settings;
    std::function<void(mpeg_v_settings&)> outside; // a value that the check passes
    std::function<void(mpeg_v_settings&)> inside;  // what the header says it codes as
    bool same = true; // false for a value within the range, to show that the field matters here
};

std::vector<uint8_t> coded(const mpeg_v_settings& settings, const clip& source)
{
    // A case is only valid if the check lets its value through, so both variants are checked
    // before they are coded. EXPECT is used since ASSERT cannot leave a function that returns a
    // value.
    EXPECT_EQ(tarvexVideoChkSettings(nullptr, &settings, CHK_OPT_SYNTAX_ONLY, nullptr), 0);
    const encoded_stream stream = encode(settings, source, {.reconstruct = false});
    EXPECT_EQ(stream.result, TVX_OK);
    return stream.bytes();
}

// The record is packed, so its fields are set by name rather than through member pointers.
#define SET(field, value) [](mpeg_v_settings& s) { s.field = value; }

TEST(settings_ranges, values_outside_code_as_the_header_says)
{
    // A constant, so that the lambdas of SET can use it without a capture. It stands for -1 in the
    // unsigned fields.
    constexpr uint32_t all_ones = 0xFFFFFFFF;
    // Each field also has a case marked false, or shares one with a related field, where two
    // values within the range must give different streams. Without it, equal streams could just
    // mean that the field has no effect on this footage. Quantisers above 255 are read as one byte
    // per picture type: TVX_QUANTISERS(7, 5, 9) | 3 sets the lowest byte, which must then be
    // ignored.
    const range_case cases[]{
        {"rate_mode 4 as variable rate", [] { return base(); }, SET(rate_mode, 4),
         SET(rate_mode, TVX_RATE_VBR)},
        {"rate_mode -1 as variable rate", [] { return base(); }, SET(rate_mode, -1),
         SET(rate_mode, TVX_RATE_VBR)},
        {"rate_mode 4 without an average as constant quantiser",
         [] {
             // Both sides lack an average rate, so this shows that mode 4 follows variable rate
             // into its fallback too, not only when a rate is given.
             mpeg_v_settings settings = base();
             settings.avg_bit_rate = 0;
             return settings;
         },
         SET(rate_mode, 4), SET(rate_mode, TVX_RATE_VBR)},
        {"rate_mode 4 derives the buffer from bit_rate",
         [] {
             mpeg_v_settings settings = base(TVX_PRESET_MPEG2); // which derives its buffer
             settings.vbv_buffer_size = 0;
             settings.bit_rate = 1'000'000; // 23 units
             return settings;
         },
         SET(rate_mode, 4),
         [](mpeg_v_settings& settings) {
             // The expected side states the buffer outright, while the other leaves it at 0 to be
             // derived. Equal streams show that mode 4 arrives at 23 from a bit_rate of 1,000,000.
             settings.rate_mode = TVX_RATE_VBR;
             settings.vbv_buffer_size = 23;
         }},
        {"cqt_quant 0 as 1", constant_quantiser, SET(cqt_quant, 0u), SET(cqt_quant, 1u)},
        {"cqt_quant 32 as 31", constant_quantiser, SET(cqt_quant, 32u), SET(cqt_quant, 31u)},
        {"cqt_quant -1 as 31", constant_quantiser, SET(cqt_quant, all_ones), SET(cqt_quant, 31u)},
        {"cqt_quant of 32 and 0 as 31 and 1", constant_quantiser,
         SET(cqt_quant, TVX_QUANTISERS(32, 5, 0)), SET(cqt_quant, TVX_QUANTISERS(31, 5, 1))},
        {"cqt_quant above 255 without its lowest byte", constant_quantiser,
         SET(cqt_quant, TVX_QUANTISERS(7, 5, 9) | 3), SET(cqt_quant, TVX_QUANTISERS(7, 5, 9))},
        {"cqt_quant 2 differs from 1", constant_quantiser, SET(cqt_quant, 2u), SET(cqt_quant, 1u),
         false},
        {"max_quant 32 as no limit", [] { return base(); }, SET(max_quant, 32u),
         SET(max_quant, 0u)},
        {"max_quant -1 as no limit", [] { return base(); }, SET(max_quant, all_ones),
         SET(max_quant, 0u)},
        {"max_quant 31 as no limit", [] { return base(); }, SET(max_quant, 31u),
         SET(max_quant, 0u)},
        {"max_quant of 40 as 31", [] { return base(); }, SET(max_quant, TVX_QUANTISERS(40, 6, 40)),
         SET(max_quant, TVX_QUANTISERS(31, 6, 31))},
        {"max_quant 6 differs from no limit", [] { return base(); }, SET(max_quant, 6u),
         SET(max_quant, 0u), false},
        {"search_method 36 as method 16", [] { return base(); }, SET(search_method, uint8_t{36}),
         SET(search_method, TVX_SEARCH_METHOD(16, false))},
        {"search_method 255 as method 16 with half pels", [] { return base(); },
         SET(search_method, uint8_t{255}), SET(search_method, TVX_SEARCH_METHOD(16, true))},
        {"search_method without bits 6 and 7", [] { return base(); },
         SET(search_method, uint8_t{TVX_SEARCH_METHOD(5, true) | 0xC0}),
         SET(search_method, TVX_SEARCH_METHOD(5, true))},
        {"search_method 5 differs from 16", [] { return base(); },
         SET(search_method, TVX_SEARCH_METHOD(5, true)),
         SET(search_method, TVX_SEARCH_METHOD(16, true)), false},
        {"mv_qscale -1 as 0", [] { return base(); }, SET(mv_qscale, -1), SET(mv_qscale, 0)},
        {"mv_qscale -1024 as 0 in method 17",
         [] {
             mpeg_v_settings settings = base();
             // Negative values are tried again with this method, as the case before covers only
             // the preset's.
             settings.search_method = TVX_SEARCH_METHOD(17, true);
             return settings;
         },
         SET(mv_qscale, -1024), SET(mv_qscale, 0)},
        {"mv_qscale 2000 as 1024", [] { return base(); }, SET(mv_qscale, 2000),
         SET(mv_qscale, 1024)},
        {"mv_qscale 9 differs from 0", [] { return base(); }, SET(mv_qscale, 9), SET(mv_qscale, 0),
         false},
        {"bit_target_reduction 101 as 100", [] { return base(); }, SET(bit_target_reduction, 101),
         SET(bit_target_reduction, 100)},
        {"bit_target_reduction -10 differs from 0", [] { return base(); },
         SET(bit_target_reduction, -10), SET(bit_target_reduction, 0), false},
        {"load_intra_matrix 4 as 0", [] { return own_matrices(TVX_CHROMA_420); },
         SET(load_intra_matrix, 4), SET(load_intra_matrix, 0)},
        {"load_intra_matrix -1 as 3", [] { return own_matrices(TVX_CHROMA_422); },
         SET(load_intra_matrix, -1), SET(load_intra_matrix, 3)},
        {"load_intra_matrix 3 as 1 in 4:2:0", [] { return own_matrices(TVX_CHROMA_420); },
         SET(load_intra_matrix, 3), SET(load_intra_matrix, 1)},
        {"load_intra_matrix 1 differs from 0", [] { return own_matrices(TVX_CHROMA_420); },
         SET(load_intra_matrix, 1), SET(load_intra_matrix, 0), false},
        {"load_non_intra_matrix 4 as 0", [] { return own_matrices(TVX_CHROMA_420); },
         SET(load_non_intra_matrix, 4), SET(load_non_intra_matrix, 0)},
        {"load_non_intra_matrix -1 as 3", [] { return own_matrices(TVX_CHROMA_422); },
         SET(load_non_intra_matrix, -1), SET(load_non_intra_matrix, 3)},
    };
    // 24 frames make two groups of 12. All cases share this clip, so that only the settings can
    // make their streams differ.
    const clip source = make_clip(filmed({.width = width, .height = height}), 24);
    for (const range_case& c : cases) {
        SCOPED_TRACE(c.name);
        mpeg_v_settings outside = c.settings();
        // Copied before either side is changed, so that the two differ in nothing but what the
        // case sets.
        mpeg_v_settings inside = outside;
        c.outside(outside);
        c.inside(inside);
        const std::vector<uint8_t> expected = coded(inside, source);
        // Cases that must match compare whole streams, headers included, so a value that was coded
        // alike but written differently would fail.
        if (c.same)
            EXPECT_EQ(coded(outside, source), expected);
        else
            EXPECT_NE(coded(outside, source), expected);
    }

    // A negative reduction adds to the bit targets instead.
    mpeg_v_settings raised = base();
    // The limit of 5/4 asks for a clear rise without expecting the full effect on the stream: if
    // the plain stream has 40,000 bytes, this one must have more than 50,000.
    raised.bit_target_reduction = -50;
    EXPECT_GT(coded(raised, source).size(), coded(base(), source).size() * 5 / 4);
}

} // namespace
} // namespace tarvex::test

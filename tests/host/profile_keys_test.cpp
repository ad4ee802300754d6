// What the user's profile changes in a run.
#include "support/encoder_host.h"
#include "support/scoped_profile.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace tarvex::test {
namespace {

constexpr int frames = 7;

class profile_key : public testing::Test {
protected:
    std::vector<uint8_t> run(std::initializer_list<scoped_profile::key_value> keys = {})
    {
        const scoped_profile profile(keys);
        log.clear();
        const encoded_stream result = encode(settings, source, {.reconstruct = false});
        EXPECT_EQ(result.result, TVX_OK);
        return result.bytes();
    }

    ptrdiff_t lines_starting(std::string_view start) const
    {
        return std::ranges::count_if(
            log.information(), [&](const std::string& line) { return line.starts_with(start); });
    }

    message_log log;
    mpeg_v_settings settings = preset(TVX_PRESET_MPEG2, 64, 64);
    clip source = make_clip({.width = 64, .height = 64}, frames);
};

TEST_F(profile_key, trace_lets_debug_lines_through_up_to_its_level)
{
    const std::pair<const char*, int> cases[] = {{"", 0}, {"3", 0}, {"4", frames}, {"-1", frames}};
    for (const auto& [level, lines] : cases) {
        run({{"Trace", level}});
        EXPECT_EQ(lines_starting("MPEG: beg fullness = "), lines) << level;
    }
}

TEST_F(profile_key, display_quality_prints_a_line_for_each_frame)
{
    run();
    EXPECT_EQ(lines_starting("Frame "), 0);
    run({{"DisplayQuality", "1"}});
    EXPECT_EQ(lines_starting("Frame "), frames);
}

TEST_F(profile_key, mt_off_does_what_the_feature_flag_does)
{
    const std::vector<uint8_t> by_key = run({{"MT_OFF", "1"}});
    EXPECT_EQ(lines_starting("Disabling multithreading"), 1);
    EXPECT_THAT(log.information(), testing::Contains(testing::EndsWith(", using: 1")));

    settings.feature_flags |= TVX_FEATURE_NO_THREADS;
    EXPECT_EQ(run(), by_key);
    EXPECT_EQ(lines_starting("Disabling multithreading"), 0);
}

TEST_F(profile_key, force_cqt_strict_changes_the_modulated_mode_only)
{
    const std::vector<uint8_t> rate_controlled = run();
    EXPECT_EQ(run({{"FORCE_CQT_STRICT", "1"}}), rate_controlled);
    EXPECT_EQ(lines_starting("Switching"), 0);

    set_constant_quantiser(settings, 8, TVX_RATE_CQT_STRICT);
    const std::vector<uint8_t> strict = run();
    set_constant_quantiser(settings, 8, TVX_RATE_CQT);
    EXPECT_NE(run(), strict);
    EXPECT_EQ(run({{"FORCE_CQT_STRICT", "1"}}), strict);
    EXPECT_EQ(lines_starting("Switching from CQT to CQT_STRICT"), 1);
}

TEST_F(profile_key, cqt_keys_replace_the_quantiser_of_their_picture_type)
{
    set_constant_quantiser(settings, TVX_QUANTISERS(4, 5, 6));
    const std::vector<uint8_t> i_and_b = run({{"CQT_I", "9"}, {"CQT_P", "0"}, {"CQT_B", "20"}});
    const std::vector<uint8_t> p_too_large = run({{"CQT_P", "1000"}});

    set_constant_quantiser(settings, TVX_QUANTISERS(9, 5, 20));
    EXPECT_EQ(run(), i_and_b);
    set_constant_quantiser(settings, TVX_QUANTISERS(4, 31, 6));
    EXPECT_EQ(run(), p_too_large);
    EXPECT_NE(i_and_b, p_too_large);
}

TEST_F(profile_key, adaptive_quantisation_is_read_at_the_start)
{
    set_constant_rate(settings, 200e3);
    const std::vector<uint8_t> without = run();
    EXPECT_NE(run({{"AdaptiveQuantMode", "1"}, {"AdaptiveQuantStrength", "-60"}}), without);
    EXPECT_EQ(lines_starting("AdaptiveQuantStrength: -60"), 1);
}

} // namespace
} // namespace tarvex::test

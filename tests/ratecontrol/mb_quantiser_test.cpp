/*
 * Follows a macroblock's quantiser from the settings and the profile to the value that
 * compute_mquant_mt returns. set_up starts the rate control, reads the adaptive quantisation keys,
 * fills a picture with equal intra macroblocks and lets the rate control derive the picture's
 * quantiser and bounds from a bit target. The tests then ask for single macroblocks of other
 * variances against that state. Results are on a scale of twice the quantiser setting, so a
 * constant 10 appears as 20.
 */
#include "fixture.h"

#include "support/scoped_profile.h"

namespace tarvex::test {
namespace {

using testing::ElementsAre;

// The variance that fills the picture, and so the average that other macroblocks are measured
// against.
constexpr uint32_t usual_variance = 90'000;

class mb_quantiser_test : public rate_control_test {
protected:
    // Starts a picture whose quantiser comes to about 24.
    void set_up(code_floors floors = {})
    {
        // Has to come first: it replaces `rc`, which the next calls fill in, and sets the picture
        // size that `mbs` is made for.
        start();
        read_adaptive_quant_keys(rc, host);
        mbs.assign(seq.mbs_per_picture, intra_mb(usual_variance));
        me_stats stats;
        for (const mb_info& mb : mbs)
            stats.count(mb);
        rc.cur_weight = 300;
        set_picture_target(rc, 120.0 * seq.mbs_per_picture, stats, 0);
        rate_control_picture_setup(rc, pic, source.planes(), mbs, floors, 0);
    }

    static mb_info intra_mb(uint32_t variance)
    {
        mb_info mb;
        mb.macroblock_type = mb_type::intra;
        // All activity measures get the same value, so a test varies just one number.
        mb.mb_activity = mb.var_min = mb.var_max = int32_t(mb.mb_variance = variance);
        return mb;
    }

    int mquant(uint32_t variance, int previous = 0) const
    {
        return compute_mquant_mt(rc, intra_mb(variance), previous);
    }

    picture source{720, 576, chroma::yuv420, 100};
    std::vector<mb_info> mbs;
};

TEST_F(mb_quantiser_test, rises_with_activity_and_keeps_a_close_previous_one)
{
    set_up();
    const int usual = mquant(usual_variance);
    EXPECT_NEAR(usual, rc.quantiser.picture_quant, 2);
    EXPECT_LT(mquant(0), usual / 2);
    EXPECT_THAT(mquant(40 * usual_variance),
                testing::AllOf(testing::Gt(1.5 * usual), testing::Le(2 * usual)));

    // A previous quantiser 4 away is kept, which saves a change; one at twice the value is not.
    EXPECT_EQ(mquant(usual_variance, usual + 4), usual + 4);
    EXPECT_EQ(mquant(usual_variance, 2 * usual), usual);

    mb_info well_predicted = intra_mb(usual_variance);
    well_predicted.macroblock_type = mb_type::forward;
    // The variance stays as it was, so the lower result comes from the activity alone.
    well_predicted.mb_activity = 0;
    EXPECT_LT(compute_mquant_mt(rc, well_predicted, 0), usual);
}

TEST_F(mb_quantiser_test, stays_within_its_bounds)
{
    settings.max_quant = 5;
    set_up();
    // The bound of 5 appears as 10, well under the 24 or so that the target asks for.
    EXPECT_EQ(mquant(usual_variance), 10);
    set_up({.intra = 43, .non_intra = 1});
    EXPECT_EQ(mquant(0), 62) << "the matrices' floor comes first";

    settings.max_quant = 1;
    settings.feature_flags |= TVX_FEATURE_QUANT_FLOOR;
    pic.q_scale_type = true;
    set_up();
    // With the upper bound at 1, what lifts these results is the floor that grows with the
    // variance: 1820 still gives 2, 1821 already 4.
    EXPECT_THAT(
        (std::array{mquant(1820), mquant(1821), mquant(0x2000), mquant(0x1ffff), mquant(0x400000)}),
        ElementsAre(2, 4, 6, 12, 14));
    set_up({.intra = 12, .non_intra = 12});
    EXPECT_EQ(mquant(0), 16);

    settings = preset(TVX_PRESET_MPEG1);
    set_constant_quantiser(settings, 1);
    // Still set from the cases above, and MPEG-1 has just the linear scale.
    pic.q_scale_type = false;
    set_up();
    EXPECT_EQ(mquant(0), 4);
}

TEST_F(mb_quantiser_test, with_bits_to_spare_comes_to_the_finest_whatever_the_ratio)
{
    set_up();
    // Has to follow set_up, which replaces `rc` and would undo it.
    rc.type_model[pic.picture_type].q_ratio = 4;
    // 4000 bits a macroblock in place of the 120 that set_up gives.
    set_picture_target(rc, 4000.0 * seq.mbs_per_picture, rc.measures, 0);
    rate_control_picture_setup(rc, pic, source.planes(), mbs, {}, 0);
    EXPECT_LT(rc.quantiser.picture_quant, 1.01);
    EXPECT_EQ(mquant(usual_variance), rc.quantiser.lower[1]);
}

TEST_F(mb_quantiser_test, a_constant_one_follows_activity_unless_it_is_strict)
{
    set_constant_quantiser(settings, 10, TVX_RATE_CQT);
    set_up();
    EXPECT_THAT((std::array{mquant(0), mquant(usual_variance), mquant(40 * usual_variance)}),
                ElementsAre(10, 20, 38));
    set_constant_quantiser(settings, 10, TVX_RATE_CQT_STRICT);
    set_up();
    // The strict mode ignores activity and does not keep the close previous value of 22 either.
    EXPECT_THAT((std::array{mquant(0, 22), mquant(40 * usual_variance)}), ElementsAre(20, 20));
}

TEST_F(mb_quantiser_test, adapts_to_brightness_contrast_or_detail_as_the_profile_says)
{
    // The first macroblock is dark and flat, the second has stripes of black and white.
    for (int y = 0; y < 16; ++y) {
        std::fill_n(source.plane(0).row(y), 16, 50);
        std::fill_n(source.plane(0).row(y) + 16, 16, y % 2 ? 0 : 255);
    }
    // The macroblocks in `mbs` have equal variance, so a ratio away from 1 comes from the pixels.
    const auto relative = [&](int mb) {
        return compute_mquant_mt(rc, mbs[mb], 0) / rc.quantiser.picture_quant;
    };
    {
        // Has to be alive during set_up, which reads the keys.
        const scoped_profile profile{{"AdaptiveQuantMode", "1"}, {"AdaptiveQuantStrength", "-100"}};
        set_up();
        EXPECT_THAT(log.information(), ElementsAre("AdaptiveQuantMode:     Brightness",
                                                   "AdaptiveQuantStrength: -100"));
        // The dark block, 50 among samples of 100, becomes half as coarse again; block 2 is plain
        // background and stays near 1.
        EXPECT_NEAR(relative(0), 1.5, 0.1);
        EXPECT_NEAR(relative(2), 1, 0.1);
    }
    {
        const scoped_profile profile{{"AdaptiveQuantMode", "2"}, {"AdaptiveQuantStrength", "50"}};
        set_up();
        EXPECT_EQ(mbs[0].aq_contrast, 0);
        EXPECT_EQ(mbs[1].aq_contrast, 256 / 3);
        EXPECT_NEAR(relative(1), 1, 0.1) << "the mean is 0";
    }
    const scoped_profile profile{{"AdaptiveQuantMode", "3"}, {"AdaptiveQuantStrength", "-100"}};
    set_up();
    // The negative strength turns the usual order round: the flat block gets the coarser
    // quantiser.
    EXPECT_GT(mquant(0), mquant(usual_variance));
}

TEST_F(mb_quantiser_test, refuses_bad_profile_values)
{
    // One value of each pair is bad, and either is enough to leave the strength at 0, even where
    // the strength itself is valid.
    for (const auto& [mode, strength] : {std::pair{"4", "10"}, {"1", "101"}}) {
        const scoped_profile profile{{"AdaptiveQuantMode", mode},
                                     {"AdaptiveQuantStrength", strength}};
        set_up();
        EXPECT_EQ(rc.quantiser.aq_strength, 0);
    }
    EXPECT_THAT(log.information(),
                ElementsAre("AdaptiveQuantMode: Unknown", "AdaptiveQuantStrength: Invalid"));
}

} // namespace
} // namespace tarvex::test

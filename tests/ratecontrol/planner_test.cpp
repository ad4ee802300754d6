/*
 * Tests how the planner places picture types and what it expects pictures to cost. The verifier
 * tests check when a GOP may end so that whole GOPs add up to units of allowed length. The planner
 * tests feed frames in display order through adding, deciding the type and finishing, the order in
 * which the ring's entries are filled and used. They compare the resulting string of types, or the
 * expectation that the ring holds before a frame's own statistics arrive.
 */
#include "fixture.h"

#include "ratecontrol/planner.h"

#include <memory>

namespace tarvex::test {
namespace {

TEST(vobu_verifier, groups_gops_into_units_of_10_to_25_frames)
{
    vobu_verifier verifier(25);
    EXPECT_TRUE(verifier.push(12) && verifier.push(12));
    // The two GOPs of 12 make a unit of 24 and the next one opens another: 9 frames are too few
    // for it, 10 will do and 26 are too many.
    EXPECT_EQ(verifier.query(9), gop_end::must_not);
    EXPECT_EQ(verifier.query(10), gop_end::may);
    EXPECT_EQ(verifier.query(26), gop_end::must);

    // Accepted although it is short, since later GOPs can still fill its unit.
    EXPECT_TRUE(verifier.push(9));
    // 9 and 15 make 24, which leaves room for more; 9 and 16 make 25, the most a unit may have; 9
    // and 17 no longer fit.
    EXPECT_EQ(verifier.query(15), gop_end::may);
    EXPECT_EQ(verifier.query(16), gop_end::must);
    EXPECT_FALSE(verifier.push(17));
    EXPECT_TRUE(verifier.push(8)) << "exactly one unit";
    EXPECT_FALSE(verifier.push(26));
    EXPECT_EQ(verifier.query(1), gop_end::may);

    EXPECT_EQ(vobu_verifier().query(1000), gop_end::may);
}

TEST(vobu_verifier, holds_a_unit_of_sixty_gops)
{
    vobu_verifier verifier(60);
    // Ten units of 60 go by and 59 GOPs stand in the next. Two more frames would make 61 there,
    // and are too few for a unit of their own.
    for (int gop = 0; gop < 10 * 60 + 59; ++gop)
        ASSERT_TRUE(verifier.push(1));
    EXPECT_EQ(verifier.query(2), gop_end::must_not);
}

class planner : public rate_control_test {
protected:
    // The types in display order of a stream that goes on after `start_frame` frames of a GOP.
    std::string continued_types(int start_frame, int frames)
    {
        start();
        const auto plan = std::make_unique<v_content>();
        EXPECT_TRUE(init_planner(*plan, rc, {.start_frame = start_frame}));
        std::string types;
        frame_slot frame;
        for (int last_anchor = -1; frame.frame_number < frames; ++frame.frame_number) {
            pic.display_number = frame.frame_number;
            plan_add_frame(*plan, frame, pic);
            // The distance is 2 for the frame right after an anchor; starting from -1 makes that
            // true of frame 0 as well.
            const type_decision decision =
                plan_decide_type(*plan, pic, frame.frame_number - last_anchor + 1, false);
            types += type_letter(decision.type);
            // A frame that waits is not finished here and does not move the anchor.
            if (!decision.waits()) {
                last_anchor = frame.frame_number;
                EXPECT_TRUE(plan_picture_done(*plan, pic));
                if (forgets)
                    plan_clear_old(*plan, last_anchor);
            }
        }
        return types;
    }

    // When false, finished frames stay in the ring, so that a test can make it run full.
    bool forgets = true;
};

TEST_F(planner, a_continued_gop_comes_to_its_end)
{
    // Three frames of twelve are done, so nine follow, BBPBBPBBP, before the new GOP opens with
    // BI. A GOP that is already complete gives way at once.
    EXPECT_EQ(continued_types(3, 12), "BBPBBPBBPBIB");
    EXPECT_EQ(continued_types(9, 12), "BBPBIBBPBBPB");
    for (const int complete : {12, 13, 20})
        EXPECT_EQ(continued_types(complete, 14), "BIBBPBBPBBPBBI") << complete;
}

TEST_F(planner, keeps_the_pattern_while_its_ring_goes_round)
{
    const std::string types = continued_types(12, 2 + 12 * 100);
    // Skips the opening BI. The 1202 frames then hold a hundred whole GOPs.
    for (size_t gop = 2; gop < types.size(); gop += 12)
        ASSERT_EQ(types.substr(gop, 12), "BBPBBPBBPBBI") << gop;
    EXPECT_FALSE(log.contains("SANITY"));

    forgets = false;
    // The types come out the same, but frame 512 finds entry 0 still taken by frame 0, which is
    // logged.
    EXPECT_EQ(continued_types(12, std::ssize(types)), types);
    EXPECT_TRUE(log.contains("SANITY: Planning queue err, idx=0, frame =0 (512)"));
}

TEST_F(planner, expects_of_each_type_what_the_scene_has_shown)
{
    set_gop(settings, 12, 1);
    start();
    const auto plan = std::make_unique<v_content>();
    ASSERT_TRUE(init_planner(*plan, rc, {}));
    frame_slot frame;
    // Returns the P terms that the frame was expected to have.
    const auto code = [&](int64_t activity, int64_t residual) {
        plan_add_frame(*plan, frame, pic);
        pic.display_number = frame.frame_number++;
        // A copy, taken before this frame's own statistics are stored.
        const complexity_terms expected = plan->ring[pic.display_number].plan_stats.p;
        pic.picture_type = plan_decide_type(*plan, pic, 2, false).type;
        me_stats stats;
        stats.me_variance_sum = activity * seq.mbs_per_picture;
        (pic.is(pic_type::i) ? stats.me_intra_activity : stats.me_onedir_activity) =
            residual * seq.mbs_per_picture;
        plan_store_stats(*plan, pic, stats, false);
        plan_bit_target(*plan, pic);
        EXPECT_TRUE(plan_picture_done(*plan, pic));
        return expected;
    };
    code(80'000, 80'000);
    // The guess is a tenth and four tenths of the activity of 80,000.
    EXPECT_EQ(code(80'000, 1000), (complexity_terms{8000, 32000, 0}))
        << "no P picture is known yet: a guess from the activity";
    EXPECT_EQ(code(60'000, 2001), (complexity_terms{0, 1000}));
    // Entry 12 is ahead of the frames added so far. 73,333 is the mean of 80,000, 80,000 and
    // 60,000.
    EXPECT_EQ(plan->ring[12].plan_stats.activity, (80'000 + 73'333 + 1) / 2);
    // The mean of 1000 and 2001, rounded up.
    EXPECT_EQ(code(9000, 300), (complexity_terms{0, 1501}));
    // The activity fell from 60,000 to 9000, so the older residuals are dropped and just the
    // latest 300 counts.
    EXPECT_EQ(code(9000, 500), (complexity_terms{0, 300})) << "the scene has changed";
}

} // namespace
} // namespace tarvex::test

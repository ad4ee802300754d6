#include "fixture.h"

#include "ratecontrol/planner.h"

#include <memory>

namespace tarvex::test {
namespace {

TEST(vobu_verifier, groups_gops_into_units_of_10_to_25_frames)
{
    vobu_verifier verifier(25);
    EXPECT_TRUE(verifier.push(12) && verifier.push(12));
    EXPECT_EQ(verifier.query(9), gop_end::must_not);
    EXPECT_EQ(verifier.query(10), gop_end::may);
    EXPECT_EQ(verifier.query(26), gop_end::must);

    EXPECT_TRUE(verifier.push(9));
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
            const type_decision decision =
                plan_decide_type(*plan, pic, frame.frame_number - last_anchor + 1, false);
            types += type_letter(decision.type);
            if (!decision.waits()) {
                last_anchor = frame.frame_number;
                EXPECT_TRUE(plan_picture_done(*plan, pic));
            }
        }
        return types;
    }
};

TEST_F(planner, a_continued_gop_comes_to_its_end)
{
    EXPECT_EQ(continued_types(3, 12), "BBPBBPBBPBIB");
    EXPECT_EQ(continued_types(9, 12), "BBPBIBBPBBPB");
    for (const int complete : {12, 13, 20})
        EXPECT_EQ(continued_types(complete, 14), "BIBBPBBPBBPBBI") << complete;
}

TEST_F(planner, keeps_the_pattern_while_its_ring_goes_round)
{
    const std::string types = continued_types(12, 2 + 12 * 100);
    for (size_t gop = 2; gop < types.size(); gop += 12)
        ASSERT_EQ(types.substr(gop, 12), "BBPBBPBBPBBI") << gop;
}

} // namespace
} // namespace tarvex::test

/*
 * Checks motion estimation by building pictures whose true motion is known, running the whole
 * search on them and comparing the macroblock records that come out. Most tests make a reference,
 * shift it with displace, hand both to a search_rig, set the method, picture kind and reach, call
 * estimate, and then read rig.mbs or rig.pic. Set-up has to come before estimate, which installs
 * the method and reference planes anew from the rig's fields. Where a search may miss at the
 * edges, a test asks only for a share of the inner macroblocks; rules of legality are checked on
 * every macroblock.
 */
#include "motion/geometry.h"
#include "motion/search_rig.h"
#include "support/message_log.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>

namespace tarvex::test {
namespace {

using testing::ElementsAre;

// The pan test loops from here up to method_count. The methods below it are still run by the tests
// that start at 0, which ask for modes and legal vectors but not for a pan.
constexpr int first_searching_method = 2;
constexpr int first_field_method = 4;

// The flag counts only with a B picture: it forbids the forward reference, which
// expect_legal_vectors checks.
struct picture_kind {
    pic_type type;
    bool backward_only;
};

constexpr picture_kind predicted_kinds[]{
    {pic_type::p, false}, {pic_type::b, false}, {pic_type::b, true}};

// Without objects the picture has a single motion, so one vector fits all of it. The default size
// gives 8 by 6 macroblocks, of which 6 by 4 are inner ones.
picture still_life(int width = 128, int height = 96)
{
    return render({.width = width, .height = height, .objects = 0}, 0);
}

// Replaces the lines of one field, or with `step` 1 all lines, by their prediction from `from`.
void displace(picture& to, const picture& from, xy half_pels, int first_line = 0, int step = 1)
{
    // Only luma moves; chroma stays as it was in the target. The two pictures must not share
    // samples, because a pan reads lines that an earlier step of the loop may already have
    // written.
    const plane_desc source = from.plane(0);
    const auto at = [&](int x, int y) {
        // Coordinates are clamped, so a pan that reaches past an edge repeats the edge sample.
        // Macroblocks there can match at other vectors too, which is why callers judge the inner
        // ones.
        return source.row(std::clamp(y, 0, from.height - 1))[std::clamp(x, 0, from.width - 1)];
    };
    for (int y = first_line; y < to.height; y += step) {
        for (int x = 0; x < to.width; ++x) {
            // The shift rounds down, so an odd component puts a and b on either side of the half
            // position: -5 gives -3 and -2, whose mean is -2.5. An even one gives the same sample
            // twice: -12 gives -6 and -6.
            const xy a = xy{x, y} + (half_pels >> 1), b = xy{x, y} + ((half_pels + 1) >> 1);
            to.plane(0).row(y)[x] = static_cast<uint8_t>(
                (at(a.x, a.y) + at(b.x, a.y) + at(a.x, b.y) + at(b.x, b.y) + 2) >> 2);
        }
    }
}

template <class Predicate>
double share_of(const std::vector<mb_info>& mbs, Predicate predicate)
{
    // An empty list gives 0 / 0, a NaN, which fails every comparison made on the result; a picture
    // too small to have inner macroblocks therefore cannot pass by accident.
    return static_cast<double>(std::ranges::count_if(mbs, predicate)) /
           static_cast<double>(mbs.size());
}

// The one reference that holds the picture's content; the other is of no use.
direction useful_reference(picture_kind kind)
{
    return kind.type == pic_type::p ? forward : backward;
}

std::unique_ptr<search_rig> rig_for(picture_kind kind, const picture& reference,
                                    const picture& current)
{
    const picture blank(current.width, current.height, current.format);
    // The rig takes its pictures in the order before, current, after. The blank one stands in the
    // useless place, so in a plain B picture the search has to choose the backward reference by
    // itself.
    auto rig = useful_reference(kind) == forward
                   ? std::make_unique<search_rig>(reference, current, blank)
                   : std::make_unique<search_rig>(blank, current, reference);
    rig->set_kind(kind.type, kind.backward_only);
    return rig;
}

// The pans are ones that even the coarsest lattice and its refinement can reach.
TEST(motion_search, finds_whole_and_half_pel_pans)
{
    const picture reference = still_life();
    // The vectors are in half pels: {8, -4} is 4 samples right and 2 lines up, {7, 4} needs
    // interpolation across only, and {-5, -9} needs it both ways.
    for (const xy pan : {xy{8, -4}, xy{-12, 6}, xy{7, 4}, xy{-5, -9}}) {
        picture current = reference;
        displace(current, reference, pan);
        // The lowest bit of the OR is set if either component is odd, for negative values too.
        // Methods are thus asked for half-pel refinement only where the pan needs it.
        const bool half_pel = (pan.x | pan.y) & 1;
        for (int method = first_searching_method; method < method_count; ++method) {
            for (const picture_kind kind : predicted_kinds) {
                const auto rig = rig_for(kind, reference, current);
                rig->seq.search_method = search_byte(method, half_pel);
                ASSERT_TRUE(rig->estimate());
                const direction dir = useful_reference(kind);
                const auto is_right = [&](const mb_info& mb) {
                    return mb.macroblock_type == mb_type::of(dir) && mb.mv[0][dir] == narrow(pan);
                };
                // With 24 inner macroblocks, 0.7 means that at least 17 must have exactly this
                // vector and this one direction; a bidirectional match does not count.
                EXPECT_GE(share_of(rig->inner_mbs(), is_right), 0.7)
                    << "method " << method << ", pan " << pan.x << ", " << pan.y;
            }
        }
    }
}

TEST(motion_search, predicts_fields_that_move_differently_by_field)
{
    // The bottom field moves an odd number of lines, and so comes from the reference's top field.
    const picture reference = still_life();
    picture current = reference;
    // Even lines come from 4 lines further down, odd lines from 5 lines further up. No single
    // frame vector fits both, so only field prediction can match.
    displace(current, reference, {4, 8}, 0, 2);
    displace(current, reference, {-4, -10}, 1, 2);

    for (int method = first_field_method; method < method_count; ++method) {
        for (const picture_kind kind : predicted_kinds) {
            const auto rig = rig_for(kind, reference, current);
            rig->seq.search_method = search_byte(method, true);
            rig->pic.frame_pred_frame_dct = false;
            ASSERT_TRUE(rig->estimate());
            const direction dir = useful_reference(kind);
            const auto is_right = [&](const mb_info& mb) {
                return mb.dct_type == 1 && mb.motion_type == mb_motion::field &&
                       mb.mv[0][dir] == motion_vector{4, 8} && mb.field_select[0][dir] == 0 &&
                       mb.mv[1][dir] == motion_vector{-4, -8} && mb.field_select[1][dir] == 0;
            };
            EXPECT_GE(share_of(rig->inner_mbs(), is_right), 0.5) << "method " << method;
        }
    }
}

TEST(motion_search, starts_b_searches_from_the_last_p_picture)
{
    // With no range of its own, a search gets anywhere only by the hint: half the P vector.
    const picture current = still_life();
    picture before = current, after = current;
    // The earlier picture is the current one shifted by -3 samples, so the current one is found in
    // it at +3, a forward vector of 6. The later picture mirrors this.
    displace(before, current, {-6, 0});
    displace(after, current, {6, 0});
    for (const int method : {3, 4, 8, 16}) {
        for (const int16_t hint : {12, 14}) {
            search_rig rig(before, current, after);
            rig.seq.search_method = search_byte(method, false);
            rig.set_kind(pic_type::b);
            for (const direction dir : directions)
                rig.set_reach(dir, {3, 3}, {0, 0});
            // All macroblocks of the last P picture get the same vector, so the hint does not
            // depend on which neighbour a method looks at. The rig is new for each hint, so no
            // earlier search has touched these records.
            std::ranges::fill(rig.p_mbs,
                              mb_P_info{mb_type::forward, mb_motion::frame, {{hint, 0}}});
            ASSERT_TRUE(rig.estimate());
            const auto is_right = [](const mb_info& mb) { return mb.mv[0][forward].x == 6; };
            // A hint of 12 halves to 6, the true vector, and at least 0.8 of the macroblocks must
            // have it. A hint of 14 halves to 7, and with no range to correct it at most 0.2 may
            // arrive at 6. The comparison turns into the expected share, 1 or 0.
            EXPECT_NEAR(share_of(rig.inner_mbs(), is_right), hint <= 13, 0.2)
                << "method " << method;
        }
    }
}

TEST(motion_search, leaves_macroblocks_that_are_flat_for_the_quantiser_unsearched)
{
    const picture reference = still_life();
    picture current = reference;
    displace(current, reference, {8, -4});
    for (const int method : {3, 4, 8, 11, 17}) {
        search_rig rig(reference, current, reference);
        rig.seq.search_method = search_byte(method, true);
        // The largest possible quantiser scale makes any macroblock count as flat. The picture is
        // panned, so a search would have had a vector to find; type 0 on every macroblock, edges
        // included, shows that none was made.
        rig.seq.me_qscale = INT32_MAX;
        ASSERT_TRUE(rig.estimate());
        EXPECT_EQ(share_of(rig.mbs, [](const mb_info& mb) { return mb.macroblock_type == 0; }), 1);
    }
}

TEST(motion_search, chooses_the_mode_that_the_references_call_for)
{
    // Two unrelated noise pictures match each other nowhere, so each case has one cheap mode: the
    // reference that equals the current picture, both for their blend, or intra when the current
    // picture is blank. In a P picture an exact match at vector zero gives type 0.
    const picture a = noise_picture(48, 32, chroma::yuv420, 1);
    const picture b = noise_picture(48, 32, chroma::yuv420, 2);
    const picture blank(48, 32, chroma::yuv420);
    const struct {
        pic_type type;
        picture current;
        uint8_t mode;
    } cases[]{{pic_type::i, a, mb_type::intra},
              {pic_type::p, a, 0},
              {pic_type::p, blank, mb_type::intra},
              {pic_type::b, a, mb_type::forward},
              {pic_type::b, b, mb_type::backward},
              {pic_type::b, blank, mb_type::intra},
              {pic_type::b, blend(a, b, 0.5), mb_type::bidirectional}};

    for (int method = 0; method < method_count; ++method) {
        for (const auto& [type, current, mode] : cases) {
            search_rig rig(a, current, b);
            rig.seq.search_method = search_byte(method, false);
            // The picture has two macroblock rows, so both workers can have one. The counts they
            // gather must then add up to what a plain walk over all macroblocks gives.
            rig.seq.worker_count = 2;
            rig.set_kind(type);
            for (const direction dir : directions)
                rig.set_reach(dir, {1, 1}, {0, 0});
            ASSERT_TRUE(rig.estimate());

            me_stats sums;
            for (const mb_info& mb : rig.mbs) {
                EXPECT_EQ(mb.macroblock_type, mode) << "method " << method;
                EXPECT_TRUE(mb.is_intra() || mb.mb_activity < 1000) << "method " << method;
                sums.count(mb);
            }
            EXPECT_EQ(rig.motion.stats, sums);
        }
    }
}

// The smallest f_codes for the vectors of one direction; fails on any that leaves the picture.
xy checked_f_code(const search_rig& rig, direction dir)
{
    // The top left corner of a prediction may lie from 0 to the coded size less 16, both included.
    // In a 16x16 picture this leaves vector zero alone.
    const window positions{{}, {rig.seq.coded_width - 16, rig.seq.coded_height - 16}};
    xy f_code{1, 1};
    const auto raise = [](int& code, int v) {
        // A code of 1 holds -16 to 15 and each further code doubles that. A component of 15 or -16
        // keeps code 1, while 16 or -17 raises it to 2; the codes only grow, so the widest vector
        // decides.
        while (v < -(8 << code) || v >= 8 << code)
            ++code;
    };
    for (size_t i = 0; i < rig.mbs.size(); ++i) {
        const mb_info& mb = rig.mbs[i];
        // An unused direction has no vectors to check, as its fields may hold anything. Field
        // motion has two; frame and dual prime motion have one that is stored.
        const int vectors = !mb.uses(dir) ? 0 : mb.motion_type == mb_motion::field ? 2 : 1;
        for (int field = 0; field < vectors; ++field) {
            const xy v = widen(mb.mv[field][dir]);
            // Field vectors are at frame scale as well, so the same window serves them: the
            // position is doubled to half pels and the vector added.
            EXPECT_TRUE(positions.in_half_pels().contains(rig.position_of(i) * 2 + v));
            raise(f_code.x, v.x);
            raise(f_code.y, v.y);
        }
    }
    return f_code;
}

void expect_legal_vectors(const search_rig& rig)
{
    for (const direction dir : directions) {
        const xy needed = checked_f_code(rig, dir);
        EXPECT_TRUE(window({}, rig.allowed_f_code[dir]).contains(needed));
        // The estimate must lower f_code to the smallest that fits, not merely stay below the one
        // allowed. In a P picture the backward value is not held to this.
        EXPECT_TRUE(same(rig.pic.f_code[dir], needed) ||
                    (dir == backward && rig.pic.is(pic_type::p)));
    }
    const direction unusable = rig.pic.backward_only ? forward : backward;
    if (rig.pic.backward_only || rig.pic.is(pic_type::p)) {
        EXPECT_EQ(share_of(rig.mbs, [&](const mb_info& mb) { return mb.uses(unusable); }), 0);
    }
}

// The true motion lies just beyond the f_codes, which are smaller backward than forward.
TEST(motion_search, keeps_vectors_within_the_picture_and_the_f_codes)
{
    const struct {
        // Sizes and pans are in samples. A forward code of 2 reaches just under 16 samples and a
        // backward code of 1 just under 8, so 17 and 9 are each one step too far. The small sizes
        // leave room to move in one dimension or in none.
        xy size;
        xy pan;
    } cases[]{{{16, 16}, {3, 3}},  {{32, 16}, {-9, 2}},   {{16, 32}, {2, 9}},
              {{64, 48}, {17, 9}}, {{64, 48}, {-17, -9}}, {{64, 48}, {9, -17}}};
    for (const auto [size, pan] : cases) {
        const clip frames = make_clip(
            {.width = size.x, .height = size.y, .pan_x = 1.0 * pan.x, .pan_y = 1.0 * pan.y}, 3);
        // The raw method byte runs through all values below 2 * method_count, each with
        // frame_pred_frame_dct off and then on: variant 5 is byte 2 with the flag on.
        for (int variant = 0; variant < 4 * method_count; ++variant) {
            // One rig serves the three kinds in turn, so whatever the P picture leaves in the
            // macroblock records is there when the B pictures are searched.
            search_rig rig(frames[0], frames[1], frames[2]);
            rig.seq.search_method = variant / 2;
            rig.pic.frame_pred_frame_dct = variant % 2;
            rig.set_reach(forward, {2, 2}, {15, 15});
            rig.set_reach(backward, {1, 1}, {7, 7});
            for (const picture_kind kind : predicted_kinds) {
                SCOPED_TRACE(testing::Message() << "variant " << variant << ", pan " << pan.x);
                rig.set_kind(kind.type, kind.backward_only);
                ASSERT_TRUE(rig.estimate());
                expect_legal_vectors(rig);
            }
        }
    }
}

TEST(motion_search, gives_mpeg1_one_f_code_for_both_components)
{
    const picture reference = still_life();
    picture current = reference;
    displace(current, reference, {20, 0});
    search_rig rig(reference, current, reference);
    rig.seq.search_method = search_byte(16, false);
    rig.set_reach(forward, {2, 1}, {15, 3});
    for (const bool mpeg2 : {true, false}) {
        rig.seq.mpeg2 = mpeg2;
        ASSERT_TRUE(rig.estimate());
        // A pan of 20 needs code 2 across and 1 down. MPEG-2 keeps the two apart; MPEG-1 has a
        // single value for a direction, so the larger one must be in both components.
        EXPECT_TRUE(same(rig.pic.f_code[forward], {2, mpeg2 ? 1 : 2}));
    }
}

TEST(mb_activity, takes_the_calmer_of_frame_and_fields_and_weighs_chroma_in_mpeg1)
{
    // Luma lines are 100 and 100 + comb in turn. Cb has columns of 128 and 136: a variance of 16.
    const struct {
        int comb;
        bool frame_only, mpeg2;
        int dct_type, activity, variance, var_max, sum_upper;
    } cases[]{{20, true, true, 0, 25600, 25600, 25600, 128 * 110},
              {20, false, true, 1, 0, 0, 0, 128 * 100},
              {6, false, true, 1, 0, 0, 0, 128 * 100},
              {5, false, true, 0, 1600, 1600, 1600, 64 * 205},
              {4, true, false, 0, 1024, 3 * (1024 + 4096) / 4, 4096, 128 * 102}};
    for (const auto& expected : cases) {
        picture source(16, 16, chroma::yuv420, 100);
        for (int y = 1; y < 16; y += 2)
            std::fill_n(source.plane(0).row(y), 16, 100 + expected.comb);
        // The chroma plane is 8 samples wide, so odd indices are odd columns in every line.
        // Vertical stripes look alike in frame and fields and cannot sway the choice between them.
        for (int i = 1; i < 64; i += 2)
            source.planes().cb[i] = 136;
        search_rig rig(source, source, source);
        rig.seq.search_method = search_byte(8, true);
        rig.seq.mpeg2 = expected.mpeg2;
        rig.pic.frame_pred_frame_dct = expected.frame_only;
        rig.set_kind(pic_type::i);
        ASSERT_TRUE(rig.estimate());

        const mb_info& mb = rig.mbs[0];
        EXPECT_THAT(
            (std::array<int, 5>{mb.dct_type, mb.mb_activity, static_cast<int>(mb.mb_variance),
                                mb.var_max, mb.sum_upper}),
            ElementsAre(expected.dct_type, expected.activity, expected.variance, expected.var_max,
                        expected.sum_upper));
    }
}

TEST(skipped_picture, repeats_the_nearest_field_of_a_reference_that_it_may_use)
{
    const struct {
        // The last case asks for a forward repeat in a picture that may only predict backward; the
        // permitted reference wins over the requested one.
        picture_kind kind;
        skip_kind skip;
        direction dir;
    } cases[]{{{pic_type::p, false}, skip_kind::repeat_forward, forward},
              {{pic_type::b, false}, skip_kind::repeat_forward, forward},
              {{pic_type::b, false}, skip_kind::repeat_backward, backward},
              {{pic_type::b, true}, skip_kind::repeat_forward, backward}};
    const picture reference = still_life(16, 48);
    for (const auto& [kind, skip, dir] : cases) {
        for (const bool top_first : {false, true}) {
            // The current picture is blank, so the content checked below can only have come from a
            // reference.
            search_rig rig(reference, picture(16, 48, chroma::yuv420), reference);
            rig.set_kind(kind.type, kind.backward_only);
            rig.pic.skip_mode = skip;
            rig.pic.frame_pred_frame_dct = false;
            rig.pic.top_field_first = top_first;
            ASSERT_TRUE(rig.estimate());

            expect_legal_vectors(rig);
            // A forward reference is nearest by the field shown last, a backward one by the field
            // shown first. With the top field first, this gives 1, the bottom field, forward and
            // 0, the top field, backward.
            const int nearest = (dir == forward) == top_first;
            for (const mb_info& mb : rig.mbs) {
                EXPECT_EQ(mb.macroblock_type, mb_type::of(dir));
                EXPECT_EQ(mb.field_select[0][dir], nearest);
                EXPECT_EQ(mb.field_select[1][dir], nearest);
            }
            if (kind.type == pic_type::p) {
                // The middle macroblock's line 4 or 5 lies between two lines of the nearest field.
                const int line = 5 - nearest;
                const plane_desc luma = reference.plane(0);
                EXPECT_EQ(rig.pictures.mb_prediction(1, 6).y[16 * line],
                          (*luma.row(15 + line) + *luma.row(17 + line) + 1) / 2);
            }
        }
    }
}

TEST(given_modes, are_kept_only_where_the_picture_can_carry_them)
{
    using enum mb_motion;
    const struct {
        const char* name;
        uint8_t type;
        mb_motion motion_type;
        motion_vector vector;
        bool frame_only;
        // The centre macroblock stands at half pel 32 of 0 to 64, and codes 1 and 3 allow -16 to
        // 15 across and -64 to 63 down. So {16, 0} breaks only the code, and {0, -33} only the
        // picture edge, by one half pel. The dual prime {0, 30} fits by itself, at 62, but the
        // vector derived for the far field is about one and a half times as long and leaves the
        // picture.
        bool kept;
    } cases[]{
        {"frame",
         mb_type::forward | mb_type::pattern | mb_type::quant,
         frame,
         {-16, 15},
         true,
         true},
        {"field", mb_type::forward, field, {3, 2}, false, true},
        {"dual prime", mb_type::forward, dual_prime, {4, 2}, false, true},
        {"intra", mb_type::intra, none, {}, true, true},
        {"field in a frame-only picture", mb_type::forward, field, {3, 2}, true, false},
        {"beyond the f_code", mb_type::forward, frame, {16, 0}, true, false},
        {"outside the picture", mb_type::forward, frame, {0, -33}, true, false},
        {"derived vector outside the picture", mb_type::forward, dual_prime, {0, 30}, false, false},
        {"backward in a P picture", mb_type::backward, frame, {1, 1}, true, false},
        {"no motion type", mb_type::forward, none, {1, 1}, false, false}};
    constexpr int decoded_activity = 12345;
    const picture still = still_life(48, 48);

    for (const auto& given : cases) {
        SCOPED_TRACE(given.name);
        search_rig rig(still, still, still);
        rig.seq.search_method = search_byte(17, true);
        rig.pic.frame_pred_frame_dct = given.frame_only;
        rig.set_reach(forward, {1, 3}, {7, 7});
        mb_info& mb = rig.mbs[4];
        mb.mb_flags = mb_flag::modes_given;
        mb.macroblock_type = given.type;
        mb.motion_type = given.motion_type;
        mb.mv[0][forward] = mb.mv[1][forward] = mb.mv[0][backward] = given.vector;
        // The number is only a marker. It survives if the given modes are taken over, and becomes
        // 0 when the macroblock is analysed afresh, since the still picture matches its reference
        // exactly.
        mb.mb_activity = decoded_activity;

        ASSERT_TRUE(rig.estimate());
        // Pattern and quant bits are dropped even from a kept mode; only the intra and direction
        // bits come through.
        const int mode = given.type & (mb_type::intra | mb_type::bidirectional);
        EXPECT_EQ(mb.macroblock_type, given.kept ? mode : 0);
        EXPECT_EQ(mb.mv[0][forward], given.kept ? given.vector : motion_vector{});
        EXPECT_EQ(mb.mb_activity, given.kept ? decoded_activity : 0);

        // The first estimate must have cleared modes_given. If it had not, stale modes would be
        // carried into the next picture.
        ASSERT_TRUE(rig.estimate());
        EXPECT_EQ(mb.macroblock_type, 0) << "the mark outlived its picture";
    }
}

TEST(field_picture, is_announced_and_left_unsearched)
{
    const picture still = still_life(16, 16);
    search_rig rig(still, still, still);
    rig.set_kind(pic_type::b);
    rig.pic.picture_structure = pic_structure::top_field;
    // A count left over from an earlier picture, so that the comparison with an empty me_stats
    // below proves a reset.
    rig.motion.stats.me_intra_count = 1;
    const message_log log;
    rig.host = message_log::services();

    testing::internal::CaptureStdout();
    EXPECT_TRUE(rig.estimate());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the host's own output";
    EXPECT_THAT(log.warnings(), testing::ElementsAre("FIELD_PICTURE : UNSUPPORTED"));
    EXPECT_EQ(rig.mbs[0].motion_type, mb_motion::none);
    EXPECT_EQ(rig.motion.stats, me_stats{});
    for (const xy f_code : rig.pic.f_code)
        EXPECT_TRUE(f_code.x == 1 && f_code.y == 1);
}

// Rows that follow the row above within a band are searched by whichever thread is free, each
// behind the one above. Read too early, the macroblocks above would give other vectors from run to
// run, and ThreadSanitizer would see the race.
TEST(motion_search, finds_the_same_vectors_however_the_rows_are_shared_out)
{
    const struct {
        int width, height, workers, threads, runs;
        std::vector<int> methods;
    } cases[] = {
        {80, 176, 4, 3, 20, {8, 13, 17}}, // four bands, the last of five rows
        {1920, 1088, 15, 15, 3, {17}},    // and threads that only help beside the eight groups
    };
    for (const auto& [width, height, workers, threads, runs, methods] : cases) {
        const scene shot{
            .width = width, .height = height, .pan_x = 3.5, .pan_y = 1.5, .objects = 3, .grain = 4};
        const picture before = render(shot, 0), current = render(shot, 1), after = render(shot, 2);
        for (const int method : methods) {
            for (const picture_kind kind : predicted_kinds) {
                search_rig rig(before, current, after);
                rig.seq.search_method = search_byte(method, true);
                rig.seq.worker_count = workers;
                rig.set_kind(kind.type, kind.backward_only);
                // A search writes its results over its own input, so both lists are saved here and
                // put back before every run. Otherwise the second run would start from the first
                // one's vectors and might differ for that reason alone.
                const std::vector<mb_info> unsearched = rig.mbs;
                const std::vector<mb_P_info> last_p = rig.p_mbs;
                ASSERT_TRUE(rig.estimate());
                EXPECT_EQ(rig.team.threads_running(), threads);
                const std::vector<mb_info> first = rig.mbs;
                for (int run = 0; run < runs; ++run) {
                    rig.mbs = unsearched;
                    rig.p_mbs = last_p;
                    ASSERT_TRUE(rig.estimate());
                    ASSERT_TRUE(std::ranges::equal(rig.mbs, first,
                                                   [](const mb_info& a, const mb_info& b) {
                                                       // Whole records are compared byte by byte, so a
                                                       // difference in any field counts, not only one in
                                                       // the vectors.
                                                       return std::memcmp(&a, &b, sizeof a) == 0;
                                                   }))
                        << width << "x" << height << ", method " << method << ", run " << run;
                }
            }
        }
    }
}

TEST(prefilter, is_the_same_made_by_the_bands_or_at_once)
{
    const picture noise = noise_picture(48, 112, chroma::yuv420, 1);
    search_rig rig(noise, noise, noise);
    rig.seq.search_method = search_byte(8, true);
    rig.seq.i_frame_distance = 12;
    rig.seq.worker_count = 3;
    rig.set_kind(pic_type::p);
    ASSERT_TRUE(rig.estimate());

    // The forward plane was made for the search, the backward one on the way.
    const auto means = [&](direction dir) {
        const uint8_t* plane = rig.motion.filter.plane(dir);
        return std::vector<uint8_t>(plane, plane + noise.width * noise.height);
    };
    // Two planes that were never filled would also be equal, so one mean is first shown to be
    // other than zero.
    EXPECT_NE(means(forward)[0], 0);
    EXPECT_EQ(means(backward), means(forward));
}

TEST(motion_set_up, reports_each_filter_plane_that_cannot_be_allocated)
{
    // The memory hook is a plain function pointer, so its lambda cannot capture; a static counter
    // is what it can still reach. Once that is used up, every further request gets null.
    static int granted;
    const picture still = still_life(16, 16);
    const char* const missing[]{"backward filter", "forward filter", "8x16 frame averaging"};
    for (int i = 0; i < 3; ++i) {
        const message_log log;
        search_rig rig(still, still, still);
        rig.host = message_log::services();
        rig.host.memory.malloc = [](size_t size) {
            return granted-- > 0 ? std::malloc(size) : nullptr;
        };
        granted = i;
        rig.seq.search_method = search_byte(14, true);
        // With i at 0 nothing is granted and this still succeeds, so the failure below belongs to
        // the change of method. Set-up asks for the planes in the order of the list, and with i
        // grants the one at index i fails and is the only one reported.
        EXPECT_TRUE(rig.install());
        rig.seq.search_method = search_byte(13, true);
        rig.set_kind(pic_type::p);
        EXPECT_FALSE(rig.estimate());
        EXPECT_THAT(log.errors(), ElementsAre(testing::HasSubstr(missing[i])));
    }
}

} // namespace
} // namespace tarvex::test

/*
 * Compares the macroblock predictors with a slow reference written straight from the definition,
 * sample by sample. Random requests go through a predictor that trusts its vectors and one that
 * checks them, and both must agree with the reference on the whole macroblock. The fixture then
 * tests the layer above, which turns a macroblock's modes and vectors into a series of such
 * requests; a test lists the steps it expects, and expect carries them out by the definition. Each
 * buffer starts as noise from a fixed seed, so samples that should stay untouched are compared
 * too.
 */
#include "motion/predict.h"
#include "support/message_log.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tarvex::test {
namespace {

// Three by four macroblocks, or 32 lines in each field. Both sizes must be multiples of 16, as
// positions are drawn from whole macroblocks.
constexpr int width = 48;
constexpr int height = 64;
constexpr std::array formats{chroma::yuv420, chroma::yuv422, chroma::yuv444};

// Noise, in planes with nothing around them, so that AddressSanitizer sees any stray access.
struct picture {
    picture(chroma format, xy size, unsigned seed) : luma_width(size.x)
    {
        std::minstd_rand random(seed);
        for (int p = 0; p < 3; ++p) {
            shift[p] = p ? xy{chroma_shift_x(format), chroma_shift_y(format)} : xy{};
            // Both chroma shifts together divide the sample count: 48 * 64 = 3072 for luma gives
            // 768 for each chroma plane in 4:2:0. The same seed, size and format give the same
            // samples every time.
            samples[p].resize(size.x * size.y >> (shift[p].x + shift[p].y));
            for (uint8_t& sample : samples[p])
                sample = static_cast<uint8_t>(random() >> 8);
        }
    }

    yuv_planes planes() { return {samples[0].data(), samples[1].data(), samples[2].data()}; }
    // A position past the plane throws, but an x past the end of a line only runs on into the next
    // one, so callers must keep x in range.
    uint8_t& at(int p, int x, int y) { return samples[p].at(y * (luma_width >> shift[p].x) + x); }

    int luma_width;
    std::array<xy, 3> shift;
    std::array<std::vector<uint8_t>, 3> samples;
};

// ISO/IEC 13818-2, 7.6.3.7 and 7.6.4, sample by sample.
void predict_by_definition(picture& mb, picture& reference, const mc_request& request)
{
    for (int p = 0; p < 3; ++p) {
        const xy shift = mb.shift[p];
        // The chroma vector is halved towards zero and only then split into whole and half
        // samples: -7 becomes -3, which is -2 and a half. A shift in place of the division would
        // give -4 and another sample.
        const xy v{shift.x ? request.vector.x / 2 : request.vector.x,
                   shift.y ? request.vector.y / 2 : request.vector.y};
        const auto pel = [&](int x, int y) -> int {
            x += (request.position.x >> shift.x) + (v.x >> 1);
            y += (request.position.y >> shift.y) + (v.y >> 1);
            if (request.from != pic_structure::frame)
                y = 2 * y + (request.from == pic_structure::bottom_field);
            return reference.at(p, x, y);
        };
        const int lines = (request.into == mb_part::whole ? 16 : 8) >> shift.y;
        for (int y = 0; y < lines; ++y) {
            // Indexed by the value of into: straight lines, even lines, odd lines, upper half,
            // lower half. With 8 lines, y = 3 goes to 3, 6, 7, 3 or 11.
            const std::array line_by_part{y, 2 * y, 2 * y + 1, y, lines + y};
            for (int x = 0; x < 16 >> shift.x; ++x) {
                const xy other{x + (v.x & 1), y + (v.y & 1)};
                // One formula serves all cases: with whole-sample vectors all four terms are the
                // same sample, and with one half component the sum reduces to (a + b + 1) / 2.
                const int value =
                    (pel(x, y) + pel(other.x, y) + pel(x, other.y) + pel(other.x, other.y) + 2) / 4;
                uint8_t& to = mb.at(p, x, line_by_part[static_cast<int>(request.into)]);
                to = static_cast<uint8_t>(request.average ? (to + value + 1) / 2 : value);
            }
        }
    }
}

// A vector component that is often at an end of `room`, or just beyond, and now and then far out.
int component(std::mt19937& random, int position, int room)
{
    const int near = static_cast<int>(random() % 5) - 2;
    // Each result is a target position in half pels, from which twice the position is then taken
    // to make a vector. The far choice is at most 2,000,000,000 either way, which leaves room for
    // that subtraction in an int.
    const std::array choices{near, room + near, static_cast<int>(random() % (room + 1)),
                             near * 1'000'000'000};
    // Of the seven draws, two go to each of the first three choices and one to the far one.
    return choices[random() % 7 / 2] - 2 * position;
}

TEST(mb_predictor, follows_the_standard_inside_the_picture_and_is_bounded_by_it)
{
    std::mt19937 random(1);
    for (const chroma format : formats) {
        picture reference(format, {width, height}, 1);
        const auto trusting = select_mb_predictor(format, width, height, halfpel_set_plain);
        const auto bounded =
            select_mb_predictor_bounded(format, width, height, select_halfpel_set());
        // The remainders by 5, 3 and 2 have no common factor, so 30 trials run through every mix
        // of part, source and averaging, and 1500 trials do so 50 times.
        for (int trial = 0; trial < 1500; ++trial) {
            mc_request request{.into = static_cast<mb_part>(trial % 5),
                               .from = static_cast<pic_structure>(1 + trial % 3),
                               .position = {},
                               .vector = {},
                               .average = trial % 2 == 0};
            const int rows = request.into == mb_part::whole ? 16 : 8;
            const int lines = request.from == pic_structure::frame ? height : height / 2;
            const xy at{static_cast<int>(random() % (width / 16)) * 16,
                        static_cast<int>(random() % (lines / rows)) * rows};
            // The largest target in half pels that keeps the block inside: 64 across, and 96 down
            // for a whole macroblock in a frame.
            const xy room{2 * (width - 16), 2 * (lines - rows)};
            request.position = at;
            request.vector = {component(random, at.x, room.x), component(random, at.y, room.y)};

            mc_request inside = request;
            const xy target{2 * at.x + request.vector.x, 2 * at.y + request.vector.y};
            // The bounded predictor's rule: a vector that leaves the picture vertically is dropped
            // as a whole and reported, while one that leaves it only sideways loses its x and is
            // not reported. With x at 16, a component of 40 aims at 72, beyond 64, and becomes 0.
            const bool replaced = target.y < 0 || target.y > room.y;
            if (replaced)
                inside.vector = {};
            else if (target.x < 0 || target.x > room.x)
                inside.vector.x = 0;

            picture expected(format, {16, 16}, 2);
            // All three start from the same noise, since an averaging request mixes the prediction
            // with what is already there.
            picture by_trusting = expected;
            picture by_bounded = expected;
            predict_by_definition(expected, reference, inside);
            // The trusting predictor is given the corrected request, because it relies on its
            // caller for the bounds; the bounded one gets the raw vector.
            trusting(by_trusting.planes(), reference.planes(), inside);
            const bool reported = bounded(by_bounded.planes(), reference.planes(), request);
            // MMX registers share their state with the x87 unit, so it has to be released before
            // anything uses floating point there.
            end_mmx(*bounded.kernels);
            ASSERT_EQ(by_trusting.samples, expected.samples) << "trial " << trial;
            ASSERT_EQ(by_bounded.samples, expected.samples) << "trial " << trial;
            ASSERT_EQ(reported, replaced) << "trial " << trial;
        }
    }
}

TEST(mb_predictor, bounded_refuses_a_macroblock_outside_the_picture)
{
    const auto bounded =
        select_mb_predictor_bounded(chroma::yuv420, width, height, halfpel_set_plain);
    // The position is the first line below a field of 32 lines, and the next case is the first
    // column to the right. The planes are empty, so the refusal must come before any sample is
    // touched.
    EXPECT_TRUE(
        bounded({}, {}, {mb_part::whole, pic_structure::bottom_field, {0, height / 2}, {}}));
    EXPECT_TRUE(bounded({}, {}, {mb_part::whole, pic_structure::frame, {width, 0}, {}}));
}

class mb_prediction : public testing::Test {
protected:
    // One expected request. The vector is in the scale of its source, so for a field its y is half
    // the one stored in the macroblock.
    struct step {
        direction dir;
        mb_part into;
        pic_structure from;
        xy vector;
        bool average = false;
    };

    mb_prediction()
    {
        // Every vertical component is even, so halving it for a field is exact: 6, -2, 10 and -6
        // become 3, -1, 5 and -3.
        mb.mv[0][forward] = {5, 6};
        mb.mv[1][forward] = {-3, -2};
        mb.mv[0][backward] = {-7, 10};
        mb.mv[1][backward] = {2, -6};
        mb.field_select[0][forward] = mb.field_select[1][backward] = 1;
        mb.dmv = {1, -1};
    }

    void expect(pic_type type, uint8_t macroblock_type, mb_motion motion,
                std::initializer_list<step> steps)
    {
        pic.picture_type = type;
        mb.macroblock_type = macroblock_type;
        mb.motion_type = motion;
        picture expected(chroma::yuv420, {16, 16}, 3);
        picture actual = expected;
        for (const step& s : steps) {
            const xy position{16, s.from == frame ? 32 : 16};
            predict_by_definition(expected, references[s.dir],
                                  {s.into, s.from, position, s.vector, s.average});
        }
        picture_set pictures;
        pictures.fwd_ref.recon = references[forward].planes();
        pictures.bwd_ref.recon = references[backward].planes();
        form_mb_prediction(select_mb_predictor(chroma::yuv420, width, height, halfpel_set_plain),
                           pic, pictures, actual.planes(), 16, 32, mb,
                           message_log::services().wrn_printf);
        EXPECT_EQ(actual.samples, expected.samples)
            << type_letter(type) << " picture, type " << +macroblock_type << ", motion "
            << static_cast<int>(motion);
    }

    static constexpr auto whole = mb_part::whole;
    static constexpr auto even = mb_part::top_field;
    static constexpr auto odd = mb_part::bottom_field;
    static constexpr auto frame = pic_structure::frame;
    static constexpr auto top = pic_structure::top_field;
    static constexpr auto bottom = pic_structure::bottom_field;

    message_log log;
    picture_params pic;
    mb_info mb;
    picture references[2]{{chroma::yuv420, {width, height}, 1},
                          {chroma::yuv420, {width, height}, 2}};
};

TEST_F(mb_prediction, combines_frames_and_fields_of_both_directions)
{
    // An intra macroblock has no steps, so the noise in the buffer must come through unchanged.
    // Type 0 in a P picture is predicted forward as a frame whatever its motion type says.
    expect(pic_type::p, mb_type::intra, mb_motion::frame, {});
    expect(pic_type::p, 0, mb_motion::field, {{forward, whole, frame, {5, 6}}});
    expect(pic_type::b, mb_type::backward, mb_motion::frame, {{backward, whole, frame, {-7, 10}}});
    expect(pic_type::b, mb_type::bidirectional, mb_motion::frame,
           {{forward, whole, frame, {5, 6}}, {backward, whole, frame, {-7, 10}, true}});
    // The first direction fills both fields and the second is averaged into it, so the forward
    // steps must come first.
    expect(pic_type::b, mb_type::bidirectional, mb_motion::field,
           {{forward, even, bottom, {5, 3}},
            {forward, odd, top, {-3, -1}},
            {backward, even, top, {-7, 5}, true},
            {backward, odd, bottom, {2, -3}, true}});
    EXPECT_TRUE(log.warnings().empty());
}

TEST_F(mb_prediction, derives_the_dual_prime_vectors_by_field_order)
{
    pic.top_field_first = true;
    // The stored {5, 6} is {5, 3} in a field, used as it is for equal parity. For the top field
    // from the bottom one it is halved to {3, 2}, and the dmv {1, -1} and a line correction of -1
    // give {4, 0}. For the bottom from the top, 3/2 of it is {8, 5}, and dmv and a correction of
    // +1 give {9, 5}.
    expect(pic_type::p, mb_type::forward, mb_motion::dual_prime,
           {{forward, even, top, {5, 3}},
            {forward, odd, bottom, {5, 3}},
            {forward, even, bottom, {4, 0}, true},
            {forward, odd, top, {9, 5}, true}});

    pic.top_field_first = false;
    mb.mv[0][forward] = {-5, -6};
    // With the bottom field first the factors change places, and halves round away from zero: 3/2
    // of {-5, -3} is {-8, -5}, then {-7, -7}; half of it is {-3, -2}, then {-2, -2}.
    expect(pic_type::p, mb_type::forward, mb_motion::dual_prime,
           {{forward, even, top, {-5, -3}},
            {forward, odd, bottom, {-5, -3}},
            {forward, even, bottom, {-7, -7}, true},
            {forward, odd, top, {-2, -2}, true}});
}

TEST_F(mb_prediction, warns_of_an_invalid_motion_type)
{
    // Without a valid motion type nothing is predicted: the buffer keeps its noise and a single
    // warning is given.
    expect(pic_type::p, mb_type::forward, mb_motion::none, {});
    EXPECT_EQ(log.warnings(), std::vector<std::string>{"V021:Invalid motion_type"});
}

} // namespace
} // namespace tarvex::test

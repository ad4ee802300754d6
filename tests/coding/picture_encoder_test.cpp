#include "coding/bit_budget.h"
#include "coding/coding_rig.h"
#include "support/stream_parser.h"

#include <algorithm>
#include <numeric>

namespace tarvex::test {
namespace {

// With the height below this makes 6 by 4 macroblocks, which the tests rely on where they use 24
// macroblocks, columns 0 and 5, or slice 4.
constexpr int width = 96;
constexpr int height = 64;

picture noise(uint32_t seed)
{
    return noise_picture(width, height, chroma::yuv420, seed);
}

// A zero table entry selects the linear scale for that picture type, where the quantiser is twice
// the code: 3 means 6, and the top code 31 means 62.
mpeg_v_settings linear_mpeg2(int code, int mb_columns = width / 16)
{
    mpeg_v_settings settings = fixed_quantiser(TVX_PRESET_MPEG2, 16 * mb_columns, height, code);
    for (int type = 0; type < 3; ++type)
        settings.qscale_tab[type] = 0;
    return settings;
}

TEST(bit_budget, raises_each_quantiser_by_its_step_up_to_the_ceiling)
{
    // On the linear scale the step is 4 even for a macroblock without bits. On the other it grows
    // with the bits measured against the limit of 100: none at 0, 8 to 10 at 100, and 8 to 12 at
    // 101.
    struct {
        bool q_scale_type;
        int16_t mquant, mb_bits, raised;
    } const cases[] = {
        {false, 2, 0, 6},   {false, 60, 500, 62}, {false, 62, 500, 62},   {true, 8, 0, 8},
        {true, 8, 100, 10}, {true, 8, 101, 12},   {true, 96, 30000, 112}, {true, 112, 500, 112},
    };
    for (const auto& c : cases) {
        mb_info saved, coded;
        saved.mquant = c.mquant;
        coded.mb_bits = c.mb_bits;
        // The result tells whether anything was raised, so it is false once every quantiser is at
        // its ceiling.
        EXPECT_EQ(raise_quantisers({&saved, 1}, {&coded, 1}, c.q_scale_type, 100),
                  c.raised != c.mquant);
        EXPECT_EQ(saved.mquant, c.raised);
    }
}

TEST(bit_budget, stops_at_the_first_pass_that_fits)
{
    // Each call has a rig of its own, so the sizes differ only through the starting code and the
    // room.
    const auto slice_bits = [](int code, int64_t room) {
        coding_rig rig(linear_mpeg2(code), 2);
        EXPECT_TRUE(rig.code(pic_type::i, 0, noise(1), room));
        return rig.rc.pic_slice_bits;
    };
    const int64_t at_9 = slice_bits(9, INT32_MAX);
    // A pass may use 31/32 of the room. Each new pass raises the code by 2, so a start at 3
    // reaches 9 by way of 5 and 7; with one bit less room, 9 no longer fits and 11 is used.
    EXPECT_EQ(slice_bits(3, at_9 * 32 / 31), at_9);
    EXPECT_EQ(slice_bits(3, at_9 * 32 / 31 - 1), slice_bits(11, INT32_MAX));

    // An I picture is never given up: beyond the coarsest quantiser its blocks give up their
    // highest frequencies until it fits. One that would not fit even with its DC alone gives up
    // nothing for nothing, and keeps what the coarsest quantisers give.
    const int64_t coarsest = slice_bits(31, INT32_MAX);
    EXPECT_LE(slice_bits(3, coarsest / 2 * 32 / 31), coarsest / 2);
    EXPECT_EQ(slice_bits(3, 100), coarsest);
}

TEST(bit_budget, gives_up_predicted_pictures_for_the_nearer_reference)
{
    coding_rig rig(linear_mpeg2(4), 2);
    ASSERT_TRUE(rig.code(pic_type::i, 0, noise(1)));
    ASSERT_TRUE(rig.code(pic_type::p, 3, noise(2)));
    EXPECT_FALSE(rig.encoder.all_skipped);
    // Room for 1000 bits is far too little for 24 macroblocks of unrelated noise, so the picture
    // is given up and repeats a reference. Picture 1 is nearer to 0 and picture 2 nearer to 3.
    ASSERT_TRUE(rig.code(pic_type::b, 1, noise(3), 1000));
    ASSERT_TRUE(rig.code(pic_type::b, 2, noise(4), 1000));
    // Giving up a B picture leaves the request at none; giving up the P picture below sets it.
    EXPECT_EQ(rig.pic.rc_request, skip_request::none);
    ASSERT_TRUE(rig.code(pic_type::p, 6, noise(5), 1000));

    EXPECT_TRUE(rig.encoder.all_skipped);
    EXPECT_EQ(rig.pic.rc_request, skip_request::all);
    EXPECT_LE(rig.rc.pic_slice_bits, 64 * rig.seq.mb_rows);
    EXPECT_EQ(rig.shown[1], rig.shown[0]);
    EXPECT_EQ(rig.shown[2], rig.shown[3]);
    EXPECT_EQ(rig.shown[6], rig.shown[3]);
}

TEST(slice_coder, outer_columns_lean_towards_a_finer_neighbour)
{
    mpeg_v_settings settings = linear_mpeg2(10);
    settings.rate_mode = TVX_RATE_CQT;
    coding_rig rig(settings, 1);
    rig.prepare(pic_type::i, 0, noise(1));
    // Takes away all activity except in the two outer columns, so that those get a coarser
    // quantiser than their inner neighbours.
    for (int index = 0; index < rig.seq.mbs_per_picture; ++index) {
        if (index % 6 != 0 && index % 6 != 5)
            rig.mbs[index].mb_variance = rig.mbs[index].var_min = 0;
    }
    ASSERT_TRUE(rig.encode());

    const int busy = rig.mbs[0].mquant, calm = rig.mbs[1].mquant;
    // The gap must be at least 4 for the mean to differ from both: 18 and 22 give 20, but 18 and
    // 20 would give 18 again.
    ASSERT_GE(busy, calm + 4);
    // The mean rounded down to an even number, for the last macroblock of the first row and the
    // first of the second.
    EXPECT_EQ(rig.mbs[5].mquant, (busy + calm) / 4 * 2);
    EXPECT_EQ(rig.mbs[6].mquant, (busy + calm) / 4 * 2);
}

TEST(slice_coder, a_single_column_has_no_neighbour_to_lean_towards)
{
    // One macroblock wide, so each is both the first and the last of its row. All four slices must
    // keep code 10.
    coding_rig rig(linear_mpeg2(10, 1), 2);
    ASSERT_TRUE(rig.code(pic_type::i, 0, noise_picture(16, height, chroma::yuv420, 1)));
    EXPECT_EQ(parse_stream(rig.stream.bytes).pictures.at(0).slice_quantisers,
              std::vector<int>(4, 10));
}

TEST(slice_coder, only_a_second_pass_turns_badly_predicted_macroblocks_intra)
{
    for (const bool second_pass : {false, true}) {
        coding_rig rig(linear_mpeg2(4), 1, second_pass);
        ASSERT_TRUE(rig.code(pic_type::i, 0, noise(1)));
        rig.prepare(pic_type::p, 3, noise(1));
        ASSERT_TRUE(rig.encode());
        EXPECT_EQ(std::ranges::count_if(rig.mbs, &mb_info::is_intra), 0);

        // The prediction stays that of the last picture, which is noise.
        rig.prepare(pic_type::p, 6, picture(width, height, chroma::yuv420, 90));
        // Clears the choice made by motion estimation, so that a macroblock found intra afterwards
        // was turned by the encoder itself.
        for (mb_info& mb : rig.mbs)
            mb.macroblock_type = 0;
        ASSERT_TRUE(rig.encode());
        EXPECT_EQ(std::ranges::count_if(rig.mbs, &mb_info::is_intra), second_pass ? 24 : 0);
    }
}

TEST(picture_encoder, marks_the_last_slice_of_the_last_band)
{
    for (const skip_kind skip_mode : {skip_kind::none, skip_kind::repeat_forward}) {
        coding_rig rig(linear_mpeg2(4), 2);
        ASSERT_TRUE(rig.code(pic_type::i, 0, noise(1)));
        rig.pic.skip_mode = skip_mode;
        ASSERT_TRUE(rig.code(pic_type::p, 3, noise(2)));
        const auto last_row = std::ranges::find_end(rig.stream.bytes, std::array{0, 0, 1, 4});
        EXPECT_EQ(rig.out.marks.last_slice, last_row.begin() - rig.stream.bytes.begin());
        EXPECT_EQ(rig.encoder.skipped_pictures, skip_mode != skip_kind::none);
    }
}

// Bands of unequal height, as the last one takes what is left over, are coded several to a thread.
TEST(picture_encoder, codes_every_band_once_and_in_order_however_many_go_to_a_thread)
{
    struct {
        int rows, workers;
    } const cases[] = {{36, 15}, {36, 8}, {12, 5}, {8, 8}, {68, 15}};
    for (const auto& [rows, workers] : cases) {
        SCOPED_TRACE(testing::Message() << rows << " rows, " << workers << " workers");
        coding_rig rig(fixed_quantiser(TVX_PRESET_MPEG2, 32, 16 * rows, 8), workers);
        const std::span groups = std::span(rig.encoder.groups).first(rig.encoder.group_count);
        const std::span<slice_thread> bands = rig.encoder.bands.span();
        // The last group starts at the last band, so the final thread has that band alone. Its
        // height is then the most that any group may have.
        ASSERT_EQ(groups.back().data(), &bands.back());
        const int most_rows = bands.back().end_row - bands.back().first_row;
        const slice_thread* next = bands.data();
        for (const std::span<slice_thread> group : groups) {
            // Each group must start where the one before ended, so no band is left out or coded
            // twice.
            EXPECT_EQ(group.data(), next);
            EXPECT_LE(group.back().end_row - group.front().first_row, most_rows);
            next = group.data() + group.size();
        }

        ASSERT_TRUE(rig.code(pic_type::i, 0, noise_picture(32, 16 * rows, chroma::yuv420, 1)));
        std::vector<int> slice_rows;
        for (size_t at = 0; at + 3 < rig.stream.bytes.size(); ++at) {
            const std::span<const uint8_t> code(&rig.stream.bytes[at], 4);
            // Codes 01 to af are slices; the picture, sequence, GOP and extension codes fall
            // outside that range. With one slice a row, the codes must run from 1 to `rows`.
            if (code[0] == 0 && code[1] == 0 && code[2] == 1 && code[3] >= 1 && code[3] <= 0xaf)
                slice_rows.push_back(code[3]);
        }
        std::vector<int> every_row(rows);
        std::iota(every_row.begin(), every_row.end(), 1);
        EXPECT_EQ(slice_rows, every_row);
    }
}

TEST(picture_encoder, reports_a_stream_that_fails_before_or_within_a_picture)
{
    struct {
        skip_kind skip_mode;
        const char *within, *before;
    } const cases[] = {{skip_kind::none, "Cannot write picture data", "V006"},
                       {skip_kind::repeat_forward, "V009", "V008"}};
    for (const auto& c : cases) {
        coding_rig rig(linear_mpeg2(4), 2);
        ASSERT_TRUE(rig.code(pic_type::i, 0, noise(1)));
        output_stream full(32);
        full.capacity = 0;
        ASSERT_TRUE(rig.out.bits.open(full));

        rig.pic.skip_mode = c.skip_mode;
        EXPECT_FALSE(rig.code(pic_type::p, 3, noise(2)));
        EXPECT_TRUE(rig.log.contains(c.within));
        // Encodes the prepared picture again on the stream that has already failed, which is
        // reported with the other message.
        EXPECT_FALSE(rig.encode());
        EXPECT_TRUE(rig.log.contains(c.before));
    }
}

} // namespace
} // namespace tarvex::test

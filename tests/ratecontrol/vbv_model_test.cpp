#include "fixture.h"

#include "bitstream/bit_writer.h"

#include <vector>

namespace tarvex::test {
namespace {

using testing::ElementsAre;
using testing::StartsWith;

constexpr int refill_bytes = 30'000;
constexpr int ceiling = 112 * vbv_unit / 16 * 15;

// Takes any number of bytes and keeps none.
class vbv_model : public rate_control_test {
protected:
    vbv_model()
    {
        sink.chunk_size = [](bufstream*) { return uint32_t{sizeof chunk}; };
        sink.get_write_ptr = [](bufstream*, uint32_t) { return chunk; };
        sink.commit = [](bufstream*, uint32_t size) { return size; };
        EXPECT_TRUE(out.open(sink));
    }

    // Returns the picture's size with its stuffing.
    int64_t code(int64_t bytes, int64_t last_slice_offset = 0)
    {
        const int64_t start = out.byte_count();
        compute_vbv_delay(rc, pic, out.bit_count());
        set_picture_target(rc, 0, {}, out.bit_count());
        out.put_fill(bytes, 0xff);
        check_picture_vbv(rc, pic, out, start + last_slice_offset);
        count_picture_bits(rc, pic, out.bit_count());
        return out.byte_count() - start;
    }

    static inline uint8_t chunk[1 << 14];
    bufstream sink{};
    bit_writer out;
};

TEST_F(vbv_model, starts_as_full_as_the_settings_say)
{
    constexpr int size = 112 * vbv_unit;
    const std::pair<int, int> cases[] = {{25, size / 4 * 3},
                                         {4, ceiling / 50.0 * 49},
                                         {0, ceiling},
                                         {INT32_MIN | 500'000, size - 500'000},
                                         {INT32_MIN | 1000, ceiling - 500},
                                         {1000, 0},
                                         {-1, 0}};
    for (const auto& [setting, fullness] : cases) {
        settings.vbv_fullness_percent = setting;
        start();
        EXPECT_EQ(rc.vbv_fullness, fullness) << setting;
    }
}

TEST_F(vbv_model, uses_no_more_of_the_buffer_than_vbv_delay_can_express)
{
    set_constant_rate(settings, 1e6);
    start();
    EXPECT_THAT(log.information(),
                ElementsAre("vbv_buffer_size(112) is too big for given bitrate. Used 41"));
    for (int picture = 0; picture < 30; ++picture)
        code(100);
    EXPECT_NEAR(rc.vbv_delay_value, 61900 * 15 / 16, 2);
    EXPECT_THAT(log.warnings(), ElementsAre());
}

TEST_F(vbv_model, vbv_delay_is_right_again_after_an_underflow)
{
    start();
    code(10 * refill_bytes);
    code(0);
    EXPECT_EQ(rc.vbv_delay_value, 0);
    EXPECT_THAT(log.warnings(),
                ElementsAre(StartsWith("V022:"), StartsWith("V025:"), StartsWith("V022:")));

    for (int picture = 0; picture < 20; ++picture)
        code(0);
    EXPECT_NEAR(rc.vbv_delay_value, ceiling * 90000.0 / 6e6, 1);
    EXPECT_EQ(rc.stats.vbv_delay_overflows, 0);
}

TEST_F(vbv_model, a_picture_that_is_due_early_under_pulldown_may_take_only_what_has_arrived)
{
    add_pulldown(settings, TVX_PULLDOWN_23, false);
    start();
    pic.repeat_first_field = true;
    code(1000);
    pic.repeat_first_field = false;
    compute_vbv_delay(rc, pic, out.bit_count());
    EXPECT_NEAR(double(rc.vbv_fullness - available_bits(rc)), 6e6 * 1001 / 120'000, 1);
}

// At variable rate the decoder starts on a full buffer that fills at the peak rate. A picture that
// takes more than has arrived is late, and so are those after it until the channel catches up;
// each counts once, whatever the copy path or the coder made of it.
TEST_F(vbv_model, at_variable_rate_a_picture_beyond_what_has_arrived_is_late)
{
    set_variable_rate(settings, 6e6, 8e6); // 320,000 bits a picture
    start();
    constexpr int64_t buffer = 112 * vbv_unit;
    code((buffer - 320'000) / 8);
    code(125'000); // 1,000,000 bits, of which 640,000 have arrived
    EXPECT_EQ(rc.stats.late_pictures, 1);
    code(0);
    EXPECT_EQ(rc.stats.late_pictures, 2) << "the channel is still behind";
    EXPECT_THAT(log.warnings(), ElementsAre(StartsWith("V022:"), StartsWith("V022:")));
    code(0);
    code(0);
    EXPECT_EQ(rc.stats.late_pictures, 2);
    EXPECT_EQ(rc.stats.vbv_delay_underflows, 2);
}

TEST_F(vbv_model, stuffing_aligns_pictures)
{
    settings.align_log2 = 6;
    set_constant_quantiser(settings, 4);
    start();
    const int64_t fullness = rc.vbv_fullness;
    EXPECT_EQ(code(65), 128);
    EXPECT_EQ(rc.vbv_fullness, fullness) << "nothing would refill it";

    settings.align_log2 = 0;
    settings.video_type = TVX_TYPE_CABLELABS;
    settings.vertical_size = 480;
    start();
    EXPECT_EQ(code(100, 41), 101);
    EXPECT_EQ(code(100, 43), 103);
}

TEST_F(vbv_model, a_constant_frame_size_is_padded_or_reported)
{
    settings = preset(TVX_PRESET_D10_50);
    set_constant_rate(settings, 5e6);
    start();
    EXPECT_THAT(log.information().at(0), StartsWith("V290: bit_rate (5000000)"));
    EXPECT_EQ(code(1000), 50'000);
    EXPECT_EQ(rc.vbv_delay_value, 3600);
    code(50'008);
    EXPECT_EQ(log.warnings().at(0), "V291:frame size overflow at frame 0! (8 bytes too much)");
    EXPECT_EQ(code(1000), 49'992);
}

TEST_F(vbv_model, keeps_time_beyond_four_gigabytes)
{
    settings.frame_rate_code = TVX_FPS_29_97;
    set_constant_rate(settings, 9'876'543);
    start();
    while (out.byte_count() < 4'400'000'000)
        code(0);
    code(0);
    EXPECT_THAT(log.warnings(), ElementsAre());
    EXPECT_NEAR(rc.vbv_delay_value, ceiling * 90000.0 / 9'876'543, 1);
    EXPECT_NEAR(rc.stats.max_bit_rate_seen(), 9'876'543 * 1.001, 2);
    EXPECT_NEAR(double(rc.stats.bits_per_second.min), 9'876'543 * 1.001, 2);
}

// Though the model errs one way for I pictures and the other for P and B pictures. A picture at the
// least target, or short of its target at the finest quantiser, could not have met it; one made to
// fit the buffer is judged by its size at the quantisers of the model.
TEST_F(vbv_model, each_type_learns_its_quantiser_ratio_from_its_own_pictures)
{
    start();
    const std::vector<mb_info> mbs(seq.mbs_per_picture);
    const auto finish = [&](pic_type type, double target, int64_t bits, double quant = 10) {
        pic.picture_type = type;
        rc.pic_target_bits = target;
        rc.pic_bits = bits;
        rc.quantiser.picture_quant = quant;
        rc.quantiser.lower = {2, 2};
        rate_control_end_of_picture(rc, pic, mbs);
    };
    finish(pic_type::i, 400'000, 600'000);
    finish(pic_type::p, 200'000, 100'000);
    finish(pic_type::b, 100'000, 40'000);
    EXPECT_GT(rc.type_model.i.q_ratio, 1.1);
    EXPECT_LT(rc.type_model.p.q_ratio, 0.9);
    EXPECT_LT(rc.type_model.b.q_ratio, 0.9);

    const double learnt = rc.type_model.b.q_ratio;
    finish(pic_type::b, static_cast<double>(least_picture_target(seq)), 0);
    finish(pic_type::b, 100'000, 10'000, 2);
    EXPECT_EQ(rc.type_model.b.q_ratio, learnt);
    finish(pic_type::b, 100'000, 200'000, 2);
    EXPECT_GT(rc.type_model.b.q_ratio, learnt)
        << "a picture over its target teaches at any quantiser";

    // Its quantisers were raised to fit the buffer: at those of the model it was far too large.
    const double before = rc.type_model.b.q_ratio;
    rc.pic_slice_bits = 40'000;
    rc.pic_controlled_slice_bits = 300'000;
    finish(pic_type::b, 100'000, 50'000);
    EXPECT_GT(rc.type_model.b.q_ratio, 1.5 * before);
}

} // namespace
} // namespace tarvex::test

// Every preset as a stream: the outside decoders play it, and its headers say what the preset says.
#include "support/encoder_host.h"
#include "support/outside_decoder.h"
#include "support/stream_parser.h"
#include "support/vbv_checker.h"

#include <gmock/gmock.h>

#include <cmath>

namespace tarvex::test {
namespace {

// Encodes a short clip for each video type that video_types() lists, in PAL and NTSC, and checks
// the stream against the settings that made it. Outside decoding, picture quality and the buffer
// model come first, then the parsed headers. The small helpers derive from the settings what a
// header should hold, and the expect_ functions compare that with what the parser read. Two
// further tests cover the pairing of rate mode with fixed VBV delay, and the constant picture size
// of D10 under extreme content.
constexpr int frames = 4; // enough for every picture type

// Leans on the numeric order of the type codes: everything up to TVX_TYPE_VCD counts as MPEG-1, so
// a code inserted below it would too.
bool is_mpeg1(int type)
{
    return type <= TVX_TYPE_VCD || type == TVX_TYPE_DVD_MPEG1 || type == TVX_TYPE_DVD_VR_MPEG1;
}

bool is_d10(int type)
{
    return (type >= TVX_TYPE_D10_25 && type <= TVX_TYPE_D10_50) ||
           (type >= TVX_TYPE_IMX_25 && type <= TVX_TYPE_IMX_50);
}

// Copies its arguments, as the fields of the record are misaligned.
template <class... Values>
std::vector<int64_t> values(Values... each)
{
    // One common integer type lets flags, enums and numbers share a vector, and a mismatch then
    // prints the whole group at once.
    return {static_cast<int64_t>(each)...};
}

// Headers state the rate in units of 400 bit/s, rounded up: 1,150,100 bit/s becomes 2876 units, so
// 1,150,400 is expected. Outside constant rate the peak is announced, not the average.
int64_t announced_rate(const mpeg_v_settings& s)
{
    const bool constant = s.rate_mode == TVX_RATE_CBR;
    // MPEG-1 marks a variable rate by setting all 18 bits of the field, whatever the peak is.
    if (is_mpeg1(s.video_type) && !constant)
        return int64_t{400} * 0x3FFFF;
    return 400 * std::llround(std::ceil((constant ? s.bit_rate : s.max_bit_rate) / 400));
}

// The presets without a size of their own get 0.38 seconds of stream, within their level's limit.
int announced_buffer(const mpeg_v_settings& s)
{
    if (s.vbv_buffer_size > 0)
        return s.vbv_buffer_size;
    if (is_d10(s.video_type))
        return s.bit_rate == 25e6 ? 575 : 576;
    return s.video_type == TVX_TYPE_MPEG1 ? 39 : 112;
}

// The 4:2:2 profile has codes of its own, so it is tested before the usual packing. Otherwise the
// profile goes in the high four bits and the level in the low four: 4 and 8 give 0x48. MPEG-1 has
// no such field, and 0 is expected for it.
int profile_and_level(const mpeg_v_settings& s)
{
    if (s.profile == TVX_PROFILE_422)
        return s.level == TVX_LEVEL_HIGH ? 0x82 : 0x85;
    return is_mpeg1(s.video_type) ? 0 : s.profile << 4 | s.level;
}

void expect_sequence_header(const parsed_sequence& seq, const mpeg_v_settings& s)
{
    EXPECT_EQ(values(seq.horizontal_size, seq.vertical_size, seq.aspect_ratio, seq.frame_rate_code),
              values(s.horizontal_size, s.vertical_size, s.aspect_ratio, s.frame_rate_code));
    EXPECT_EQ(values(seq.bit_rate, seq.vbv_buffer_size, seq.constrained_parameters),
              values(announced_rate(s), announced_buffer(s), s.constrained_parameters));
    EXPECT_EQ(values(seq.mpeg2, seq.profile_and_level, seq.progressive_sequence, seq.chroma_format),
              values(!is_mpeg1(s.video_type), profile_and_level(s), s.progressive_sequence,
                     s.chroma_format));

    // From TVX_TYPE_IMX_25 on, an intra matrix is expected by type alone. The non-intra one is
    // expected there too, except for the D10 kinds, and elsewhere only when the settings ask for
    // it.
    const bool always_loads = s.video_type >= TVX_TYPE_IMX_25;
    EXPECT_EQ(
        values(seq.intra_matrix.has_value(), seq.non_intra_matrix.has_value()),
        values(always_loads, s.load_non_intra_matrix || (always_loads && !is_d10(s.video_type))));
    if (s.load_non_intra_matrix) {
        EXPECT_THAT(seq.non_intra_matrix,
                    testing::Optional(testing::ElementsAreArray(s.non_intra_matrix)));
    }

    // A failure here leaves this helper only; the test goes on with the next header.
    ASSERT_EQ(seq.display.has_value(), s.write_sequence_display_extension != 0);
    if (const auto& shown = seq.display) {
        EXPECT_EQ(
            values(shown->video_format, shown->colour_primaries, shown->transfer_characteristics,
                   shown->matrix_coefficients, shown->horizontal_size, shown->vertical_size),
            values(s.video_format, s.color_primaries, s.transfer_characteristics,
                   s.matrix_coefficients, s.display_horizontal_size, s.display_vertical_size));
    }
}

void expect_picture_header(const parsed_picture& pic, const mpeg_v_settings& s)
{
    // The per-type tables run in the order I, P, B, so a P picture reads entry 1. The type must be
    // one of these three letters.
    const size_t t = std::string_view("IPB").find(pic.type);
    EXPECT_EQ(
        values(pic.frame_pred_frame_dct, pic.q_scale_type, pic.intra_vlc_format,
               pic.alternate_scan),
        values(s.frame_pred_dct_tab[t], s.qscale_tab[t], s.intravlc_tab[t], s.altscan_tab[t]));
    // A delay of 0xFFFF is the value that gives no real delay, and it must appear exactly when
    // fixed_vbv_delay is set.
    EXPECT_EQ(
        values(pic.intra_dc_precision, pic.top_field_first, pic.repeat_first_field,
               pic.progressive_frame, pic.vbv_delay == 0xFFFF),
        values(s.dc_precision, s.topfirst, s.repeatfirst, s.progressive_frame, s.fixed_vbv_delay));

    const bool time_code = s.feature_flags & TVX_FEATURE_TIME_CODE_DATA;
    const bool scan_information = s.video_type == TVX_TYPE_SVCD && pic.type == 'I';
    EXPECT_EQ(pic.user_data.size(), time_code || scan_information ? 1U : 0U);
}

// The end code follows the last picture's share.
void expect_constant_frame_size(const parsed_stream& stream, const mpeg_v_settings& s)
{
    // The fraction of a byte is dropped: 25 Mbit/s at 30000/1001 Hz gives 104,270.8, so 104,270
    // bytes are expected.
    const auto share = static_cast<size_t>(s.bit_rate / s.frame_rate / 8);
    // The last picture is recognised by its address, so the loop has to take references, not
    // copies.
    for (const parsed_picture& pic : stream.pictures)
        EXPECT_EQ(pic.size, share + (&pic == &stream.pictures.back() ? 4 : 0));
}

// Types in display order, valid for a clip of four frames only. With a distance of 2 the last
// frame would be a B, but no later frame is left for it to refer to, so it becomes a P: IBPP.
std::string expected_types(const mpeg_v_settings& s)
{
    if (s.feature_flags & TVX_FEATURE_LEADING_B_AT_START)
        return "BBIP";
    return s.p_frame_distance == 1 ? "IIII" : s.p_frame_distance == 2 ? "IBPP" : "IBBP";
}

using every_preset = testing::TestWithParam<std::tuple<int, bool>>;

TEST_P(every_preset, gives_the_stream_that_it_describes)
{
    const auto [type, pal] = GetParam();
    mpeg_v_settings s;
    tarvexVideoDefaults(&s, type, pal);
    const clip source = make_clip({.width = s.horizontal_size,
                                   .height = s.vertical_size,
                                   .format = static_cast<chroma>(s.chroma_format),
                                   .interlaced = !s.progressive_frame,
                                   .top_first = s.topfirst != 0},
                                  frames);
    const message_log log;
    const encoded_stream coded = encode(s, source);
    ASSERT_EQ(coded.result, TVX_OK);
    EXPECT_THAT(log.warnings(), testing::IsEmpty());
    EXPECT_GT(luma_psnr(coded.reconstruction, source), 30);
    EXPECT_TRUE(decodes_to(coded.bytes(), coded.reconstruction));
    // Outside constant rate the buffer is checked as filling at the peak rate.
    EXPECT_TRUE(
        obeys_vbv(coded.bytes(), s.rate_mode == TVX_RATE_CBR ? s.bit_rate : s.max_bit_rate));

    const parsed_stream stream = parse_stream(coded.bytes());
    EXPECT_EQ(stream.displayed_types(), expected_types(s));
    EXPECT_EQ(stream.has_end_code, s.write_sequence_end != 0);
    // Each group of pictures is expected to have a sequence header of its own.
    EXPECT_EQ(stream.sequences.size(), stream.gops.size());
    for (const parsed_sequence& seq : stream.sequences)
        expect_sequence_header(seq, s);
    for (const parsed_picture& pic : stream.pictures)
        expect_picture_header(pic, s);
    if (is_d10(type))
        expect_constant_frame_size(stream, s);
}

TEST(presets, fixed_vbv_delay_follows_the_rate_mode)
{
    mpeg_v_settings settings = preset(TVX_PRESET_DVD);
    for (const int rate_mode : {TVX_RATE_CBR, TVX_RATE_VBR, TVX_RATE_CQT}) {
        settings.rate_mode = rate_mode;
        // First the wrong value for the mode, which must be refused with a message, then the right
        // one, which must give an encoder. Constant rate needs the flag off, the other two need it
        // on.
        settings.fixed_vbv_delay = rate_mode == TVX_RATE_CBR;
        {
            const message_log log;
            EXPECT_EQ(tarvexVideoNew(message_log::get_rc, &settings, 0, TVX_CPU_DETECT, 0, 0),
                      nullptr);
            EXPECT_TRUE(log.contains("V159:")) << rate_mode;
        }
        settings.fixed_vbv_delay = rate_mode != TVX_RATE_CBR;
        const encoder_host host(settings);
        EXPECT_NE(host.instance, nullptr) << rate_mode;
    }
}

TEST(d10, pictures_have_one_size_from_black_to_noise)
{
    for (const auto& [code, pal] :
         {std::pair{TVX_PRESET_D10_50, true}, {TVX_PRESET_IMX_25, false}}) {
        mpeg_v_settings s;
        tarvexVideoDefaults(&s, code, pal);
        const int height = s.vertical_size;
        const picture black(720, height, chroma::yuv422);
        const picture noise = noise_picture(720, height, chroma::yuv422, 1);
        // Jumps between almost free and very costly pictures, where the rate control must pad the
        // one and squeeze the other to the same size.
        const encoded_stream coded =
            encode(s, {black, noise, black, blend(black, noise, 0.2), noise});
        ASSERT_EQ(coded.result, TVX_OK);
        expect_constant_frame_size(parse_stream(coded.bytes()), s);
        EXPECT_TRUE(decodes_to(coded.bytes(), coded.reconstruction));
    }
}

std::vector<int> video_types()
{
    std::vector<int> types;
    // Walks the codes as consecutive integers and skips those strictly between TVX_TYPE_DVD and
    // TVX_TYPE_DVB. A type added behind the last one is tested only once this bound moves.
    for (int type = TVX_TYPE_MPEG1; type <= TVX_TYPE_XDCAM_EX_720_VBR_35; ++type) {
        if (type <= TVX_TYPE_DVD || type >= TVX_TYPE_DVB)
            types.push_back(type);
    }
    return types;
}

// Names must be unique and made of letters, digits and underscores, so type 3 in PAL becomes
// type_3_pal.
std::string case_name(const testing::TestParamInfo<every_preset::ParamType>& info)
{
    const auto [type, pal] = info.param;
    return std::string("type_").append(std::to_string(type)).append(pal ? "_pal" : "_ntsc");
}

INSTANTIATE_TEST_SUITE_P(, every_preset,
                         testing::Combine(testing::ValuesIn(video_types()), testing::Bool()),
                         case_name);

} // namespace
} // namespace tarvex::test

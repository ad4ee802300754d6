/*
 * Turns a row of a test table into encoder settings: the defaults of a video type and TV system
 * come first, then the words of `changes` are applied one by one from left to right. Each word is
 * split at its equals sign, its name looked up in one static map of plain functions, and its
 * number read as a double and passed on. Since a later word writes over an earlier one, compound
 * setters such as film belong before the single fields that refine them.
 */
#include "settings/variant.h"

#include <tarvex/video.h>

#include <map>
#include <sstream>

namespace tarvex::test {
namespace {

using setter = void (*)(mpeg_v_settings&, double);

// clang-format off
#define NAMED(name, field) {name, [](mpeg_v_settings& s, double value) { \
    s.field = static_cast<std::remove_reference_t<decltype(s.field)>>(value); }}
// The key is the argument's own text, subscript included, so "qscale_tab[0]=1" reaches entry 0,
// and no other entry of that table has a name.
#define FIELD(field) NAMED(#field, field)
// clang-format on

void set_progressive(mpeg_v_settings& s, double on)
{
    s.progressive_sequence = s.progressive_frame = on != 0;
    s.frame_pred_dct_tab[0] = s.frame_pred_dct_tab[1] = s.frame_pred_dct_tab[2] = on != 0;
    s.topfirst = 0;
}

void set_film(mpeg_v_settings& s, double pulldown)
{
    set_progressive(s, 1);
    // Has to follow set_progressive, which sets this field to 1; the frames themselves stay
    // progressive.
    s.progressive_sequence = 0;
    s.pulldown = static_cast<int>(pulldown);
}

void set_cbr(mpeg_v_settings& s, double on)
{
    s.rate_mode = on != 0 ? TVX_RATE_CBR : TVX_RATE_VBR;
    // The flag is the reverse of the word: cbr=1 gives 0 and cbr=0 gives 1.
    s.fixed_vbv_delay = on == 0;
}

void set_anchor_distance(mpeg_v_settings& s, double m)
{
    s.p_frame_distance = static_cast<int>(m);
    tarvexVideoPerformance(&s, TVX_PERFORMANCE_RANGES_ONLY, 7);
}

const std::map<std::string, setter> setters{
    {"progressive", set_progressive},
    {"film", set_film},
    {"cbr", set_cbr},
    {"M", set_anchor_distance},
    FIELD(p_frame_distance),
    FIELD(video_type),
    FIELD(pulldown),
    FIELD(constrained_parameters),
    FIELD(closed_gop_interval),
    FIELD(feature_flags),
    FIELD(fieldpic),
    FIELD(aspect_ratio),
    FIELD(frame_rate_code),
    FIELD(max_quant),
    FIELD(vbv_buffer_size),
    FIELD(rate_mode),
    FIELD(cqt_quant),
    FIELD(write_sequence_header),
    FIELD(write_sequence_end),
    FIELD(profile),
    FIELD(level),
    FIELD(progressive_sequence),
    FIELD(chroma_format),
    FIELD(min_gop_distance),
    FIELD(video_format),
    FIELD(color_primaries),
    FIELD(transfer_characteristics),
    FIELD(matrix_coefficients),
    FIELD(display_horizontal_size),
    FIELD(display_vertical_size),
    FIELD(load_intra_matrix),
    FIELD(load_non_intra_matrix),
    FIELD(dc_precision),
    FIELD(topfirst),
    FIELD(frame_pred_dct_tab[1]),
    FIELD(qscale_tab[0]),
    FIELD(intravlc_tab[1]),
    FIELD(altscan_tab[2]),
    FIELD(repeatfirst),
    FIELD(progressive_frame),
    FIELD(fixed_vbv_delay),
    FIELD(align_log2),
    FIELD(embed_svcd_user_blocks),
    FIELD(frame_centre_offsets),
    FIELD(frame_centre_horizontal_offset),
    FIELD(frame_centre_vertical_offset),
    FIELD(bit_rate),
    FIELD(avg_bit_rate),
    FIELD(min_bit_rate),
    FIELD(max_bit_rate),
    NAMED("N", i_frame_distance),
    NAMED("display_extension", write_sequence_display_extension),
    NAMED("h", horizontal_size),
    NAMED("v", vertical_size),
    NAMED("forw_hor_f_code", motion_data[0].forw_hor_f_code),
    NAMED("forw_vert_f_code", motion_data[0].forw_vert_f_code),
    NAMED("sxf", motion_data[0].sxf),
    NAMED("syf", motion_data[0].syf),
    NAMED("back_hor_f_code", motion_data[2].back_hor_f_code),
    NAMED("back_vert_f_code", motion_data[2].back_vert_f_code),
    NAMED("sxb", motion_data[2].sxb),
    NAMED("syb", motion_data[2].syb),
};

} // namespace

mpeg_v_settings variant::settings() const
{
    mpeg_v_settings s;
    tarvexVideoDefaults(&s, video_type, system == pal);
    std::istringstream words(changes);
    for (std::string word; words >> word;) {
        const size_t sign = word.find('=');
        // The word "M=3" gives "M" and 3. Without an equals sign `sign + 1` wraps round to 0, and
        // std::stod throws on a name such as progressive; an unknown name makes at() throw
        // std::out_of_range.
        setters.at(word.substr(0, sign))(s, std::stod(word.substr(sign + 1)));
    }
    return s;
}

std::ostream& operator<<(std::ostream& out, const variant& v)
{
    return out << "type " << v.video_type << (v.system == pal ? " PAL " : " NTSC ") << v.changes;
}

} // namespace tarvex::test

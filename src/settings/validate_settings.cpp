/*
 * Checks a settings record in two stages and returns the code of the first broken rule. The syntax
 * check runs first, so its codes win over those of the delivery format. A table then maps ranges
 * of video types to check functions, all reporting to the same rule_check. record_value turns
 * numbers into text for the messages.
 */
#include "settings/validate_settings.h"

#include "settings/rule_check.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tarvex {

record_value::record_value(double value)
{
    // Plain digits where they are few, as rates are; the exponent form elsewhere. Either with the
    // fewest digits that read back as the value.
    const double size = std::fabs(value);
    const bool plain = size == 0 || (size >= 1e-4 && size < 1e15);
    // Enough for any finite value: near 1e-4, 17 significant digits end at the 20th decimal. NaN
    // equals nothing, so its loop runs out and the last text stays.
    constexpr int most_digits = 25;
    for (int digits = plain ? 0 : 1; digits <= most_digits; ++digits) {
        std::snprintf(text_.data(), text_.size(), plain ? "%.*f" : "%.*g", digits, value);
        if (std::strtod(text_.data(), nullptr) == value)
            return;
    }
}

namespace {

struct format_rules {
    int first_type;
    int last_type;
    void (*check)(rule_check&, const mpeg_v_settings&);
};

constexpr auto formats = std::to_array<format_rules>({
    {TVX_TYPE_VCD, TVX_TYPE_VCD, check_vcd},
    {TVX_TYPE_SVCD, TVX_TYPE_SVCD, check_svcd},
    {TVX_TYPE_DVD, TVX_TYPE_DVD, check_dvd},
    {TVX_TYPE_DVB, TVX_TYPE_DVB, check_dvb},
    {TVX_TYPE_MICROMV, TVX_TYPE_MICROMV, check_micromv},
    {TVX_TYPE_DVHS, TVX_TYPE_DVHS, check_dvhs},
    {TVX_TYPE_ATSC, TVX_TYPE_ATSC_HDR, check_atsc},
    {TVX_TYPE_DVD_MPEG1, TVX_TYPE_DVD_MPEG1, check_mpeg1_dvd},
    {TVX_TYPE_DVD_VR, TVX_TYPE_DVD_VR, check_dvd},
    {TVX_TYPE_DVD_VR_MPEG1, TVX_TYPE_DVD_VR_MPEG1, check_mpeg1_dvd},
    {TVX_TYPE_HDV_HD1, TVX_TYPE_HDV_HD1, check_hdv_hd1},
    {TVX_TYPE_HDV_HD2, TVX_TYPE_HDV_HD2, check_hdv_hd2},
    {TVX_TYPE_D10_25, TVX_TYPE_D10_50, check_d10},
    {TVX_TYPE_CABLELABS, TVX_TYPE_CABLELABS, check_cablelabs},
    {TVX_TYPE_HD_DVD, TVX_TYPE_HD_DVD, check_hd_dvd},
    {TVX_TYPE_BD, TVX_TYPE_BD_HD, check_blu_ray},
    {TVX_TYPE_IMX_25, TVX_TYPE_IMX_50, check_d10},
    {TVX_TYPE_XDCAM_1080_CBR_25, TVX_TYPE_XDCAM_540_VBR_17, check_xdcam},
});

} // namespace

int validate_settings(printer sink, const mpeg_v_settings& settings, uint32_t options)
{
    rule_check check(sink, options & CHK_OPT_ALL);
    check_syntax(check, settings);
    if (options & CHK_OPT_SYNTAX_ONLY)
        return check.result();

    // A type outside every range has only its syntax checked. There is no early exit, so ranges
    // that overlapped would run both checks.
    for (const format_rules& format : formats) {
        if (within(settings.video_type, format.first_type, format.last_type))
            format.check(check, settings);
    }
    return check.result();
}

} // namespace tarvex

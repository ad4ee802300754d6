// The mechanism that every rule of the settings check shares, and the families of rules.
#pragma once

#include "core/host_services.h"
#include "core/numeric.h"
#include "core/syntax.h"
#include "settings/settings_view.h"

#include <tarvex/settings.h>

#include <array>

namespace tarvex {

// One run of the check. Rules are tested to the end whatever they find, and only the reporting
// stops, so no rule may rely on an earlier one having held.
class rule_check {
public:
    rule_check(printer sink, bool report_all) : sink_(sink), report_all_(report_all) {}

    // A rule names what must hold, so that a NaN breaks it.
    template <class... Arguments>
    void require(bool holds, int code, const char* message, Arguments... arguments)
    {
        if (!holds)
            refuse(code, message, arguments...);
    }

    template <class... Arguments>
    void refuse(int code, const char* message, Arguments... arguments)
    {
        if (first_code_ == 0 || report_all_)
            sink_(message, arguments...);
        if (first_code_ == 0)
            first_code_ = code;
    }

    int result() const { return first_code_; }

private:
    void (*sink_)(const char* format, ...);
    bool report_all_;
    int first_code_ = 0;
};

// A value of the record for a "%s" of a message, as the host wrote it: a whole number as an
// integer, and any other with the digits that tell it from its neighbours.
class record_value {
public:
    explicit record_value(double value);
    const char* c_str() const { return text_.data(); }

private:
    std::array<char, 40> text_{};
};

// 0 for a code that is not defined.
inline double frame_rate(const mpeg_v_settings& s)
{
    return frame_rate_of(s.frame_rate_code);
}

// The rate that a format's limit applies to.
inline double peak_rate(const mpeg_v_settings& s)
{
    return is_cbr(s) ? s.bit_rate : s.max_bit_rate;
}

// The broadcast system of every format but the standard-definition discs, which are stricter.
inline bool is_pal(const mpeg_v_settings& s)
{
    return one_of(s.frame_rate_code, TVX_FPS_25, TVX_FPS_50);
}

inline bool is_4_3_or_16_9(const mpeg_v_settings& s)
{
    return one_of(s.aspect_ratio, TVX_ASPECT_4_3, TVX_ASPECT_16_9);
}

// syntax_rules.cpp
void check_syntax(rule_check& c, const mpeg_v_settings& s);

// level_rules.cpp
void check_profile_and_level(rule_check& c, const mpeg_v_settings& s);
// The limits that constrained parameters set, which a disc may ask of a stream without the flag.
void check_constrained_limits(rule_check& c, const mpeg_v_settings& s);
// What a stream with the flag must keep.
void check_constrained_parameters(rule_check& c, const mpeg_v_settings& s);

// disc_rules.cpp
void check_vcd(rule_check& c, const mpeg_v_settings& s);
void check_svcd(rule_check& c, const mpeg_v_settings& s);
void check_dvd(rule_check& c, const mpeg_v_settings& s);
void check_mpeg1_dvd(rule_check& c, const mpeg_v_settings& s);

// hd_disc_rules.cpp
void check_hd_dvd(rule_check& c, const mpeg_v_settings& s);
void check_blu_ray(rule_check& c, const mpeg_v_settings& s);

// broadcast_rules.cpp
void check_dvb(rule_check& c, const mpeg_v_settings& s);
void check_atsc(rule_check& c, const mpeg_v_settings& s);
void check_cablelabs(rule_check& c, const mpeg_v_settings& s);

// tape_rules.cpp
void check_micromv(rule_check& c, const mpeg_v_settings& s);
void check_dvhs(rule_check& c, const mpeg_v_settings& s);
void check_hdv_hd1(rule_check& c, const mpeg_v_settings& s);
void check_hdv_hd2(rule_check& c, const mpeg_v_settings& s);

// studio_rules.cpp
void check_d10(rule_check& c, const mpeg_v_settings& s);
void check_xdcam(rule_check& c, const mpeg_v_settings& s);

} // namespace tarvex

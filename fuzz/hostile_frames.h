// The arguments of frame calls, as the fuzzer chooses them.
#pragma once

#include "choices.h"

#include "support/encoder_host.h"
#include "support/lent_records.h"

#include <optional>
#include <vector>

namespace tarvex::test {

// A picture that moves, whatever layout its bytes are taken for.
struct texture {
    enum kind { waves, blocks, noise, flat, stripes, kinds };

    int style = waves;
    int seed = 0;
    int speed_x = 1;
    int speed_y = 0;

    void paint(std::span<uint8_t> bytes, int stride, int frame) const;
};

// Near the stream's own size.
host_shape choose_shape(const mpeg_v_settings& settings, choices& in);

// With many pieces of start codes.
std::vector<uint8_t> choose_user_data(choices& in);

// What a run of frame calls has in common.
class frame_recipe {
public:
    frame_recipe(const mpeg_v_settings& settings, choices& in);

    // For one call. The records that the library keeps are new ones from `lent`.
    frame_extras make_extras(lent_records& lent);

    host_shape shape;
    bool null_data = false;
    bool fresh = false; // even when there are compressed pictures to hand in
    uint32_t raw_flags = 0;

private:
    void add_oddity(const mpeg_v_settings& settings, choices& in);

    uint32_t flags_ = 0;
    std::optional<host_shape> source_copy_;
    std::optional<host_shape> reconstruction_;
    std::optional<std::vector<uint8_t>> user_data_;
    bool with_release_ = false;
    std::optional<vbv_target_rec> vbv_target_;
    std::optional<vbv_target_rec> vbv_reserve_;
    std::optional<optional_frame_rec> optional_;
    std::optional<analysis_hook> analysis_;
    std::optional<picture_report_hook> report_;
    std::optional<frame_tag> tag_;
    std::optional<rate_change_rec> rates_;
};

} // namespace tarvex::test

// Motion estimation on its own: three pictures in, macroblock records out.
#pragma once

#include "motion/estimation.h"
#include "support/clip.h"

#include <memory>
#include <vector>

namespace tarvex::test {

inline constexpr int method_count = 18;

constexpr int search_byte(int method, bool half_pel)
{
    return 2 * method + half_pel;
}

// Each plane is a heap block of its exact size, so that AddressSanitizer sees any stray read.
class exact_picture {
public:
    explicit exact_picture(const picture& source);
    yuv_planes planes() const { return {planes_[0].get(), planes_[1].get(), planes_[2].get()}; }

private:
    struct release {
        void operator()(uint8_t* plane) const;
    };
    std::array<std::unique_ptr<uint8_t[], release>, 3> planes_;
};

// Set `seq` and `pic` as the case needs, then `estimate`. The references lie one frame away.
struct search_rig {
    search_rig(const picture& before, const picture& current, const picture& after);

    void set_kind(pic_type type, bool backward_only = false);
    void set_reach(direction dir, xy f_code, xy range);
    bool install();
    bool estimate();

    xy position_of(size_t index) const;
    // Those that are not on the picture's edge, where what moves in has no match.
    std::vector<mb_info> inner_mbs() const;

    host_services host;
    simd_level level;
    sequence_params seq;
    picture_params pic;
    std::array<xy, 2> allowed_f_code{};
    std::vector<exact_picture> sources, reconstructions; // forward, backward, current
    buffer<uint8_t> prediction;
    picture_set pictures;
    std::vector<mb_info> mbs;
    std::vector<mb_P_info> p_mbs;
    band_team team;
    motion_state motion;
};

} // namespace tarvex::test

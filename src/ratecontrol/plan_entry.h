// What the planner knows about one frame, and the ring that holds it.
#pragma once

#include "core/frame_slot.h"
#include "ratecontrol/quant_model.h"

#include <array>
#include <cstdint>

namespace tarvex {

// Beside TVX_SCENE_CHANGED: motion estimation found the picture badly predicted.
inline constexpr uint32_t scene_badly_predicted = 0x4;

// Per macroblock of a frame: what it takes as a picture of each type. The defaults are what is
// assumed of material that nothing is known about.
struct frame_statistics {
    uint32_t activity = 90000;
    complexity_terms p{900, 13456, 0};
    complexity_terms b{256, 900, 5476};

    complexity_terms terms(pic_type type) const
    {
        if (type == pic_type::i)
            return {static_cast<double>(activity), 0, 0};
        return type == pic_type::p ? p : b;
    }
};

struct plan_entry {
    static constexpr int unplanned = -1;

    int plan_frame_num = unplanned;          // set well before the frame arrives
    pic_type plan_pic_type = pic_type::none; // until it is decided
    scene_verdict scene;
    bool plan_closed_gop = false; // of the GOP that this I picture starts

    bool pre_encoded = false;
    bool has_picture = false; // the host's own, beside its compressed one
    raw_picture_info plan_raw_info;

    // Estimates, until motion estimation has measured the activity and the terms of its own type.
    frame_statistics plan_stats;
    bool measured = false;
    bool coded = false;

    double plan_weight = 0;
    int64_t plan_vbv_before = 0; // the fullness that the last bit target foresaw for it

    // Second pass: type, scene and these two come from the plan file.
    bool from_first_pass = false;
    int64_t plan_planned_bits = 0;
    int time_code_frame = 0;

    complexity_terms plan_complexity() const { return plan_stats.terms(plan_pic_type); }
    bool scene_changed() const { return scene.scene_flags & TVX_SCENE_CHANGED; }
};

// The longest stretch of pictures that is planned or averaged over: a GOP of 128 frames, and the
// B pictures that can wait in the frame pool.
inline constexpr int max_plan_span = 160;

// The frames around the newest, indexed by frame number.
class plan_ring {
public:
    static constexpr int size = 512;
    static_assert(size > 3 * max_plan_span);

    static int index_of(int frame) { return frame & (size - 1); }

    plan_entry& operator[](int frame) { return entries_[index_of(frame)]; }
    const plan_entry& operator[](int frame) const { return entries_[index_of(frame)]; }

    bool holds(int frame) const { return frame >= 0 && (*this)[frame].plan_frame_num == frame; }

private:
    std::array<plan_entry, size> entries_{};
};

} // namespace tarvex

// What the planner knows about one frame, and the ring that holds it.
#pragma once

#include "core/frame_slot.h"
#include "ratecontrol/quant_model.h"

#include <array>
#include <cstdint>

namespace tarvex {

// Beside TVX_SCENE_CHANGED: motion estimation found the picture badly predicted.
inline constexpr uint32_t scene_badly_predicted = 0x4;

struct plan_entry {
    pic_type type = pic_type::none; // until it is decided
    scene_verdict scene;
    bool closed_gop = false; // of the GOP that this I picture starts

    bool pre_encoded = false;
    raw_picture_info raw_info;

    bool measured = false; // by motion estimation; otherwise the next three are estimates
    uint32_t activity = 0; // per macroblock
    complexity_terms complexity{};
    double weight = 0;
    bool coded = false;

    // Second pass: type, scene and these two come from the plan file.
    bool from_first_pass = false;
    int64_t planned_bits = 0;
    int time_code_frame = 0;

    bool scene_changed() const { return scene.scene_flags & TVX_SCENE_CHANGED; }
};

// The longest stretch of pictures that is planned or averaged over: a GOP of 128 frames, and the
// B pictures that can wait in the frame pool.
inline constexpr int max_plan_span = 160;

// The newest frames, indexed by frame number.
class plan_ring {
public:
    static constexpr int size = 512;
    static_assert(size > 3 * max_plan_span);

    plan_entry& operator[](int frame) { return entries_[static_cast<unsigned>(frame) % size]; }
    const plan_entry& operator[](int frame) const
    {
        return entries_[static_cast<unsigned>(frame) % size];
    }

private:
    std::array<plan_entry, size> entries_{};
};

} // namespace tarvex

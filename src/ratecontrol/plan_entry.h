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
    int frame_number = -1; // -1: the entry is not in use
    pic_type type = pic_type::none;
    scene_verdict scene;
    bool closed_gop = false; // of the GOP that this I picture starts

    bool pre_encoded = false;
    raw_picture_info raw_info;

    bool measured = false; // by motion estimation; otherwise the statistics are estimates
    bool coded = false;
    uint32_t activity = 0; // per macroblock
    complexity_terms complexity{};

    double weight = 0;
    int64_t planned_bits = 0;
    bool from_first_pass = false; // type, scene and bits come from the plan file

    bool scene_changed() const { return scene.scene_flags & TVX_SCENE_CHANGED; }
};

// Indexed by frame number. It holds two of the longest GOPs behind the newest frame and one ahead.
class plan_ring {
public:
    static constexpr int size = 512;

    plan_entry& operator[](int frame) { return entries_[static_cast<unsigned>(frame) % size]; }
    const plan_entry& operator[](int frame) const
    {
        return entries_[static_cast<unsigned>(frame) % size];
    }

private:
    std::array<plan_entry, size> entries_{};
};

} // namespace tarvex

// The planning between two passes: what each picture of the whole stream may take.
#pragma once

#include "ratecontrol/bit_window.h"
#include "ratecontrol/pass_file.h"
#include "ratecontrol/rate_control.h"

#include <cstdint>
#include <span>

namespace tarvex {

enum class plan_result {
    ready,     // the plan file holds a plan
    none,      // the store has neither records nor a plan
    unusable,  // the records are damaged, or the store failed to give them or to take the plan
    no_memory, // for the sizes of the pictures
};

// Turns the records of the first pass into the plan file. Without them, a plan that is already
// there serves. A plan is written whole or not at all. Leaves both files closed.
plan_result plan_second_pass(const rate_control& rc, bufstream& store);

struct planned_size {
    pic_type type;
    int32_t bits;
    int32_t fullness_before;
    bool constrained; // it lies in a run that would drain the buffer
};

// Moves bits from the runs of pictures that would drain the buffer to all the others.
void redistribute_sizes(std::span<planned_size> sizes, int64_t start_fullness,
                        const buffer_outlook& buffer);

} // namespace tarvex

// The copy of the host's settings into an instance.
#pragma once

#include "core/sequence_params.h"

#include <tarvex/settings.h>

namespace tarvex {

// Fills all of `seq` but `frame_number_offset`, `worker_count` and `smooth_level`, which belong to
// the instance. The record must have passed the syntax rules of `validate_settings`.
void load_settings(sequence_params& seq, const mpeg_v_settings& settings);

// The vbv_buffer_size that the stream will carry, in units of 16384 bits: the record's, or for 0
// one derived from the video type and the rate.
int vbv_buffer_size_of(const mpeg_v_settings& settings);

} // namespace tarvex

// The stations of an instance's life.
#pragma once

#include <tarvex/video.h>

#include <cstdint>

namespace tarvex {

// Null when memory is short or the settings are refused.
encoder_context* create_instance(tvx_get_rc get_rc, mpeg_v_settings* settings, int processor_mode,
                                 int frame_number_offset);

// Whatever it has made before a failure is freed by `finish_video_encoder`.
[[nodiscard]] bool init_video_encoder(encoder_context& enc, bufstream& stream, uint32_t option_bits,
                                      void* const* option_list);

// Ends the stream and leaves nothing but the instance's own block. False when the stream is not
// complete.
[[nodiscard]] bool finish_video_encoder(encoder_context& enc);

void destroy_instance(encoder_context& enc);

} // namespace tarvex

// The records that tell the host about the picture being coded.
#pragma once

#include "coding/headers.h"
#include "core/picture_params.h"
#include "core/sequence_params.h"

#include <tarvex/video.h>

namespace tarvex {

// Before the picture's headers. `first_frame` is what the GOP's time code counts.
void send_frame_tag_record(bit_writer& bits, const frame_tag& tag);
void send_gop_record(encoder_context& enc, int first_frame);

// Once the rate control has accounted for the picture.
void send_vbv_record(encoder_context& enc);
void report_picture(const encoder_context& enc, const picture_report_hook& hook);
void send_frame_record(encoder_context& enc);

// Last: commits the picture's bytes, and starts the marks of the next.
void send_picture_record(output_stream& out, const sequence_params& seq, const picture_params& pic);

} // namespace tarvex

// Giving the host's frames and user data back. Each function clears the pointer it is given, so
// that no record goes back twice, and does nothing with a null one.
#pragma once

#include "convert/pictures.h"
#include "core/frame_slot.h"
#include "core/sequence_params.h"

#include <tarvex/frame.h>

namespace tarvex {

void give_back(host_frame*& frame);
void give_back(user_data_rec*& record);

// Whatever the frame still holds.
void give_back_records(frame_state& frame);

// Writes the picture into the frame, if its layout allows, before giving it back.
void give_back_filled(host_frame*& frame, const planar_picture& picture, const sequence_params& seq,
                      uint32_t cpu_flags);

} // namespace tarvex

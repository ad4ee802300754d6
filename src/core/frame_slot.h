// One frame between intake and coding, with everything that the host said about it.
#pragma once

#include "core/picture.h"
#include "core/sequence_params.h"

#include <tarvex/frame.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace tarvex {

enum class frame_flag : uint32_t {
    pre_encoded = 0x4,
    copied = 0x8,      // the planes repeat an earlier frame
    no_picture = 0x10, // the host sent none
    has_picture = 0x20,
    kept = 0x40,     // a later frame copies the planes, so the slot is held until its group is done
    decoded = 0x100, // the planes show the pre-encoded picture as its own stream did
    // It was copied onto the references of its own stream, so a decoder of our output shows it as
    // that stream did.
    exact = 0x200,
};

// The verdict of the scene analysers or of the host's analysis hook.
struct scene_verdict {
    int32_t scene_class = TVX_SCENE_NONE;
    uint32_t scene_flags = 0;  // TVX_SCENE_CHANGED, TVX_SCENE_FLASH
    uint32_t forced_flags = 0; // TVX_FORCE_
};

// What the headers of a pre-encoded picture say, and where it stood in its own stream.
struct raw_picture_info {
    pic_type type = pic_type::none;
    int temporal_reference = 0;
    bool starts_gop = false; // a GOP header precedes it
    bool closed_gop = false;
    // Pictures handed in one after another from one stream, without a gap, share a run; 0 is none.
    // Within a run, an anchor's references are told apart by the anchors that came before it.
    uint32_t run = 0;
    int anchors_before = 0;
    bool leads_gop = false;      // a B picture shown before the I picture of its GOP
    bool copy_unseen = false;    // pass-through mode: it is neither decoded nor measured
    size_t raw_start_offset = 0; // of the picture start code in the host's data
    size_t raw_bytes_left = 0;   // from there on

    bool is(pic_type picture_type) const { return type == picture_type; }
};

// The host's data while it waits in a `raw_fifo`.
struct raw_record {
    std::span<const uint8_t> bytes;
    size_t footprint = 0; // how much of the ring it holds
};

// Everything in a slot but its planes; cleared when the slot is released.
struct frame_state {
    uint32_t frame_flags = 0;
    uint32_t put_flags = 0; // PF_
    int frame_number = 0;

    scene_verdict scene;
    raw_picture_info raw_info;
    raw_record raw_data;

    // The host's records. The pointers are cleared as they are given back.
    host_frame* host_frame_1 = nullptr;
    host_frame* host_frame_2 = nullptr;
    user_data_rec* user_data = nullptr;
    picture_report_hook report_hook{};
    frame_tag tag{};
    std::optional<vbv_target_rec> vbv_target;
    std::optional<vbv_target_rec> vbv_reserve;
    std::optional<stream_rates> rate_change;

    bool has(frame_flag flag) const { return frame_flags & static_cast<uint32_t>(flag); }
    void set(frame_flag flag) { frame_flags |= static_cast<uint32_t>(flag); }
    void clear(frame_flag flag) { frame_flags &= ~static_cast<uint32_t>(flag); }
};

// A slot belongs to the intake until it is dispatched, and to the coder until it is released.
struct frame_slot : frame_state {
    picture_buffer picture;
};

} // namespace tarvex

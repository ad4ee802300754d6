// The I and P pictures that pass-through mode copies without decoding them. Their planes hold
// nothing of them, so the bytes of each GOP's anchors are kept, and those of the GOP before for the
// B pictures that lead the GOP: when a picture that we code predicts from one of them, they are
// decoded after all.
#pragma once

#include "core/frame_slot.h"
#include "core/host_services.h"
#include "core/picture.h"
#include "decoder/mpeg_decoder.h"

namespace tarvex {

class unseen_anchors {
public:
    // An anchor that was copied, decoded or not: an I picture starts a GOP of them, a P picture
    // goes on from its forward reference. Pictures that we coded end the chain, since no copy
    // predicts from them.
    void note_copy(const allocator& memory, const frame_slot& frame, const frame_slot* reference,
                   byte_span bytes, const quant_matrices& matrices);

    // Decodes, from the I picture of its GOP on, the anchor that arrived as `frame_number` into
    // `target`. Returns null, or why it cannot.
    [[nodiscard]] const char* decode(const sequence_params& seq, const kernel_table& kernels,
                                     uint32_t cpu_flags, const allocator& memory, int frame_number,
                                     const yuv_planes& target);

private:
    struct anchor {
        int frame_number = 0;
        size_t offset = 0; // in `bytes_`
        size_t size = 0;
        quant_matrices matrices; // in force before its own extensions
    };

    void restart();
    // Forgets the anchors of the GOP before the newest I picture.
    void drop_kept();
    [[nodiscard]] bool make_room(const allocator& memory, size_t bytes);

    buffer<anchor> anchors_;
    size_t count_ = 0;
    buffer<uint8_t> bytes_;
    size_t used_ = 0;
    bool broken_ = false; // an anchor is missing from the chain
    // The B pictures shown before an I picture are coded after it, and predict from the last
    // anchor of the GOP before. That GOP's chain is kept in front of the I picture's, `kept_`
    // anchors long, until the next anchor comes.
    size_t kept_ = 0;

    // Two pictures that the chain is decoded in, one the reference of the other; `decoded_` says
    // how many anchors of the chain they have got through.
    std::array<picture_buffer, 2> scratch_;
    size_t decoded_ = 0;
};

// Before a picture that we code predicts from them: decodes into their planes the references that
// were copied unseen, so that they hold what a decoder of our output holds. False, after a
// message, when one cannot be decoded.
[[nodiscard]] bool show_unseen_references(encoder_context& enc, const frame_slot& frame);

} // namespace tarvex

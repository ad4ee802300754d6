#include "encoder/copy/unseen_anchors.h"

#include "encoder/encoder_context.h"

#include <algorithm>
#include <cstring>

namespace tarvex {
namespace {

constexpr size_t least_anchors = 16;
constexpr size_t least_bytes = size_t{1} << 20;

// Keeps the first `used` elements.
template <class T>
[[nodiscard]] bool grow(buffer<T>& store, size_t used, size_t needed, size_t least,
                        const allocator& memory)
{
    // Doubling keeps reallocations rare: a store of 1 MiB that needs 1.2 MiB becomes 2 MiB. If the
    // allocation fails, the store and its contents are untouched.
    if (needed <= store.size())
        return true;
    buffer<T> larger;
    if (!larger.allocate_untouched(memory, std::max({needed, 2 * store.size(), least})))
        return false;
    std::copy_n(store.data(), used, larger.data());
    store = std::move(larger);
    return true;
}

} // namespace

// The buffers keep their memory for the next chain. `decoded_` must go back too, since the scratch
// pictures belong to the old one.
void unseen_anchors::restart()
{
    count_ = 0;
    used_ = 0;
    broken_ = false;
    kept_ = 0;
    decoded_ = 0;
}

void unseen_anchors::drop_kept()
{
    if (kept_ == 0)
        return;
    // With offsets 0, 500 and 800, 1100 bytes used and `kept_` at 2, the last 300 bytes move to
    // the front and the third anchor becomes the first, at offset 0. If no anchor follows the kept
    // ones, everything goes.
    const size_t first_byte = kept_ < count_ ? anchors_[kept_].offset : used_;
    std::memmove(bytes_.data(), bytes_.data() + first_byte, used_ - first_byte);
    used_ -= first_byte;
    for (size_t i = kept_; i < count_; ++i) {
        anchors_[i - kept_] = anchors_[i];
        anchors_[i - kept_].offset -= first_byte;
    }
    count_ -= kept_;
    kept_ = 0;
    // The indices have shifted, so the count no longer fits what the scratch pictures hold.
    decoded_ = 0;
}

bool unseen_anchors::make_room(const allocator& memory, size_t bytes)
{
    return grow(anchors_, count_, count_ + 1, least_anchors, memory) &&
           grow(bytes_, used_, used_ + bytes, least_bytes, memory);
}

void unseen_anchors::note_copy(const allocator& memory, const frame_slot& frame,
                               const frame_slot* reference, byte_span bytes,
                               const quant_matrices& matrices)
{
    if (frame.raw_info.is(pic_type::i)) {
        if (broken_) {
            restart();
        } else {
            drop_kept();
            kept_ = count_;
        }
    } else {
        // The B pictures before it, which were coded after the I picture, are done.
        drop_kept();
        if (broken_ || count_ == 0 || !reference ||
            anchors_[count_ - 1].frame_number != reference->frame_number) {
            broken_ = true;
            return;
        }
    }
    if (!make_room(memory, bytes.size())) {
        broken_ = true;
        return;
    }
    std::memcpy(bytes_.data() + used_, bytes.data(), bytes.size());
    anchors_[count_++] = {frame.frame_number, used_, bytes.size(), matrices};
    used_ += bytes.size();
}

const char* unseen_anchors::decode(const sequence_params& seq, const kernel_table& kernels,
                                   uint32_t cpu_flags, const allocator& memory, int frame_number,
                                   const yuv_planes& target)
{
    // In a broken chain only the kept anchors can be relied on. After a P picture broke it there
    // are none, because drop_kept has set `kept_` to 0.
    const std::span<anchor> chain = anchors_.span().first(broken_ ? kept_ : count_);
    const auto found = std::ranges::find(chain, frame_number, &anchor::frame_number);
    if (found == chain.end())
        return "the anchors before it back to an I picture were not all copied";
    const auto wanted = static_cast<size_t>(found - chain.begin());
    for (picture_buffer& picture : scratch_) {
        plane_stagger stagger(0);
        if (!picture.planes().y && !picture.allocate(memory, seq.coded_width, seq.coded_height,
                                                     seq.chroma_format, stagger))
            return "memory ran short";
    }

    // Decoding only goes forward. With `decoded_` at 4, anchor 3 is copied straight from its
    // scratch picture and anchor 5 takes two more decodes, but anchor 2 starts again from 0.
    if (decoded_ > wanted + 1)
        decoded_ = 0;
    const mpeg_decoder decoder = decoder_init(seq, kernels, cpu_flags);
    for (; decoded_ <= wanted; ++decoded_) {
        const anchor& next = anchors_[decoded_];
        // Even anchors go into one scratch picture and odd ones into the other, so the previous
        // anchor is intact as the forward reference.
        decode_job job{.data = std::span(bytes_.data() + next.offset, next.size),
                       .target = scratch_[decoded_ % 2].planes(),
                       .matrices = next.matrices};
        if (decoded_ > 0)
            job.references[forward] = scratch_[(decoded_ - 1) % 2].planes();
        const decode_report report = decode_stream(decoder, job);
        // The first anchor is given no reference, so it fails if it used one. Starting over next
        // time keeps a damaged picture from serving as a reference.
        if (report.damage != frame_damage{} || (decoded_ == 0 && report.referenced[forward])) {
            decoded_ = 0;
            return "it cannot be decoded as its own stream showed it";
        }
    }
    // Copied rather than moved, as the scratch picture may be the reference of the next anchor.
    copy_picture(target, scratch_[wanted % 2].planes(), seq.coded_width, seq.coded_height,
                 seq.chroma_format);
    return nullptr;
}

bool show_unseen_references(encoder_context& enc, const frame_slot& frame)
{
    const picture_params& pic = enc.pic;
    for (const direction dir : directions) {
        // We code I pictures as frames, whose second field does not look back either.
        const bool needed = dir == forward
                                ? pic.is(pic_type::p) || (pic.is(pic_type::b) && !pic.backward_only)
                                : pic.is(pic_type::b);
        if (!needed)
            continue;
        // The pool lends its slots to the coder, which keeps what it learns of them there.
        auto* const reference = const_cast<frame_slot*>(reference_frame(enc, dir));
        // Nothing to do for a reference that is absent, that we coded ourselves, or whose planes
        // are already filled.
        if (!reference || !reference->has(frame_flag::pre_encoded) ||
            reference->has(frame_flag::decoded) || !reference->raw_info.copy_unseen)
            continue;
        const picture_ref& planes = enc.pictures.set.reference(dir);
        if (const char* const cause =
                enc.unseen.decode(enc.seq, enc.kernels, enc.cpu_flags, enc.host.memory,
                                  reference->frame_number, planes.recon)) {
            enc.host.err_printf("Frame %d predicts from pre-encoded frame %d, which was copied "
                                "without being decoded, and cannot be decoded now: %s. Mark it "
                                "with TVX_RAW_DECODE.",
                                frame.frame_number, reference->frame_number, cause);
            return false;
        }
        // The source planes get the same picture, so that whatever reads them agrees with the
        // reconstruction.
        copy_picture(planes.source, planes.recon, enc.seq.coded_width, enc.seq.coded_height,
                     enc.seq.chroma_format);
        // Set last, once both sets of planes are filled; another picture with this reference then
        // skips the work.
        reference->set(frame_flag::decoded);
    }
    return true;
}

} // namespace tarvex

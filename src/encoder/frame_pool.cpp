/*
 * Carries frames from the host's thread to the coder through a ring indexed by frame number, and
 * the emptied slots back through a second ring. Queuing a frame dispatches those that are more
 * than `lag_` behind. Each dispatch wakes the pipeline thread or, without threads, codes the frame
 * at once. After a coding error the frames still pass through, but only to be released.
 */
#include "encoder/frame_pool.h"

#include "encoder/host_records.h"

#include <algorithm>
#include <utility>

namespace tarvex {

bool encode_reordering_buffer::create_frame_pool(const allocator& memory,
                                                 const sequence_params& seq, int lag)
{
    lag_ = lag;
    threaded_ = !seq.has(TVX_FEATURE_NO_THREADS);

    // The last anchor and a group, and with the thread a second group that is being handed in.
    const int wanted = lag + 1 + seq.p_frame_distance * (threaded_ ? 2 : 1);
    // With a lag of 10 and a group of 3, that is 10 + 1 + 6 = 17 slots with the thread, and 14
    // without.
    if (!slots_.allocate(memory, std::min(wanted, max_slots)))
        return false;

    // The four pictures of the coder have the offsets before this one.
    plane_stagger stagger(384);
    for (frame_slot& slot : slots_) {
        if (!slot.picture.allocate(memory, seq.coded_width, seq.coded_height, seq.chroma_format,
                                   stagger))
            return false;
        free_[free_end_++] = &slot;
    }
    return !threaded_ ||
           (work_semaphore_.sema_create() && free_semaphore_.sema_create(slot_count()));
}

bool encode_reordering_buffer::start_pipeline(coder code, encoder_context& instance)
{
    code_ = code;
    instance_ = &instance;
    const auto run = [](void* pool) {
        static_cast<encode_reordering_buffer*>(pool)->run_pipeline();
    };
    return !threaded_ || pipeline_.thread_start(run, this);
}

void encode_reordering_buffer::destroy_frame_pool()
{
    for (frame_slot& slot : slots_)
        give_back_records(slot);
    slots_.reset();
}

frame_slot* encode_reordering_buffer::wait_free_frame_slot()
{
    // The wait always ends: the coder never holds more than `can_hold` allows, and after a failure
    // it holds nothing.
    if (!taken_ && error_state() == TVX_OK) {
        if (threaded_)
            free_semaphore_.sema_wait();
        taken_ = free_[free_begin_++ % ring_size];
    }
    if (!taken_ || error_state() != TVX_OK)
        return nullptr;
    // Undoes the move by a line that the slot's last frame may have needed for its field order.
    taken_->picture.unshift();
    return taken_;
}

int encode_reordering_buffer::enqueue_frame()
{
    taken_->frame_number = frame_counter_++;
    const unsigned index = ring_index(taken_->frame_number);
    ring_[index] = std::exchange(taken_, nullptr);
    // With a lag of 2, frames 0 and 1 stay back, and queuing frame 2 dispatches frame 0.
    dispatch_queued_frames(lag_);
    return error_state();
}

void encode_reordering_buffer::enqueue_frame_at()
{
    // Frame -1 falls on index 127. The counter stays as it is, so this picture is never
    // dispatched.
    ring_[ring_index(continuation_frame)] = std::exchange(taken_, nullptr);
}

void encode_reordering_buffer::dispatch_queued_frames(int keep_back)
{
    while (frame_counter_ - dispatch_index_ > keep_back) {
        // Raised before the release, since the thread takes a wake-up with no new frame as the end
        // of the stream.
        ++dispatch_index_;
        if (threaded_)
            work_semaphore_.sema_release();
        else
            code_next_frame();
    }
}

int encode_reordering_buffer::flush_pipeline()
{
    dispatch_queued_frames(0);
    if (threaded_) {
        work_semaphore_.sema_release();
        pipeline_.thread_join();
    } else {
        run_coder(true);
    }
    return error_state();
}

void encode_reordering_buffer::run_pipeline()
{
    work_semaphore_.sema_wait();
    while (read_index_ != dispatch_index_) {
        code_next_frame();
        work_semaphore_.sema_wait();
    }
    run_coder(true);
}

void encode_reordering_buffer::code_next_frame()
{
    ++read_index_;
    run_coder(false);
}

void encode_reordering_buffer::run_coder(bool flush)
{
    if (error_state() == TVX_OK)
        error_state_ = code_(*instance_, flush);
    if (error_state() != TVX_OK) {
        // Early in the run this takes in the continuation_frame too: with `read_index_` at 5, it
        // goes from -19 to 4.
        for (int frame = read_index_ - max_slots; frame < read_index_; ++frame)
            mark_src_buffer_as_empty(frame);
    }
}

void encode_reordering_buffer::mark_src_buffer_as_empty(int frame)
{
    frame_slot* const slot = get_frame_slot(frame);
    if (!slot)
        return;
    ring_[ring_index(frame)] = nullptr;
    give_back_records(*slot);
    static_cast<frame_state&>(*slot) = {};
    // The slot must be cleared by now, as the intake may take it straight after the release below.
    free_[free_end_++ % ring_size] = slot;
    if (threaded_)
        free_semaphore_.sema_release();
}

} // namespace tarvex

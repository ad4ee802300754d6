// The frames between intake and coding, and the pipeline thread that codes them.
#pragma once

#include "core/frame_slot.h"
#include "core/memory.h"
#include "core/sequence_params.h"
#include "platform/thread.h"

#include <tarvex/video.h>

#include <array>
#include <atomic>

namespace tarvex {

// A slot goes from free to taken, queued, dispatched and back to free. Frames are known by their
// numbers, which count from 0. Slots are reused in the order in which they were released, so that
// which frame gets which slot, and with it the leftovers around a picture that is too small, does
// not depend on how the threads are scheduled.
class encode_reordering_buffer {
public:
    // Called for every dispatched frame, and once more, with `flush`, at the end of the stream. The
    // first result other than TVX_OK becomes the `error_state`.
    using coder = int (*)(encoder_context& instance, bool flush);

    // The number of the picture that a continued stream starts from.
    static constexpr int continuation_frame = -1;

    // `lag` frames are held back for the scene analyser.
    [[nodiscard]] bool create_frame_pool(const allocator& memory, const sequence_params& seq,
                                         int lag);
    // When the settings forbid threads, `code` will run within the host's calls.
    [[nodiscard]] bool start_pipeline(coder code, encoder_context& instance);
    // Gives back the host's records and the memory. The pipeline must have been flushed.
    void destroy_frame_pool();

    int slot_count() const { return static_cast<int>(slots_.size()); }
    int frames_queued() const { return frame_counter_.load(std::memory_order_relaxed); }
    int error_state() const { return error_state_.load(); }

    // For the host's thread.

    // The slot for the next frame, the same until it is queued. Null once coding has failed.
    frame_slot* wait_free_frame_slot();
    // Queues that slot. Returns the `error_state`, which without the thread includes the coding of
    // the frame that this releases.
    int enqueue_frame();
    // Before the first frame: lets that slot stand as the `continuation_frame`.
    void enqueue_frame_at();
    // Codes all that is left, ends the thread and returns the `error_state`.
    int flush_pipeline();

    // For the coder.

    int newest_frame() const { return read_index_ - 1; }
    // Null when the frame, which is not newer than the newest, has been released.
    frame_slot* get_frame_slot(int frame) const { return ring_[ring_index(frame)]; }
    // Whether the intake could still dispatch a frame while the coder held that many.
    bool can_hold(int frames) const { return frames + lag_ < slot_count(); }
    // Releases the frame's slot, if it still has one.
    void mark_src_buffer_as_empty(int frame);

private:
    static constexpr int max_slots = 24;
    static constexpr unsigned ring_size = 128;
    static unsigned ring_index(int frame) { return static_cast<unsigned>(frame) % ring_size; }

    void run_pipeline();
    void dispatch_queued_frames(int keep_back);
    void code_next_frame();
    void run_coder(bool flush);

    buffer<frame_slot> slots_;
    int lag_ = 0;
    coder code_ = nullptr;
    encoder_context* instance_ = nullptr;

    // The queue. The coder has taken the frames below `read_index_`, may take those below
    // `dispatch_index_`, and the intake has queued those below `frame_counter_`.
    std::array<frame_slot*, ring_size> ring_{};
    int read_index_ = 0;
    std::atomic<int> dispatch_index_ = 0;
    std::atomic<int> frame_counter_ = 0;
    std::atomic<int> error_state_ = TVX_OK;

    // The free slots, oldest first. The coder appends and the intake removes.
    std::array<frame_slot*, ring_size> free_{};
    unsigned free_end_ = 0;
    unsigned free_begin_ = 0;
    frame_slot* taken_ = nullptr;

    // These two order every access to the arrays and the slots above.
    semaphore work_semaphore_; // once for each dispatched frame, then once to end the stream
    semaphore free_semaphore_;
    bool threaded_ = false;
    thread pipeline_;
};

} // namespace tarvex

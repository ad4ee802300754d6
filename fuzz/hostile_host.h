// A host that keeps to the letter of the interface, and to nothing else.
#pragma once

#include "choices.h"
#include "hostile_frames.h"

#include "support/coded_frames.h"
#include "support/encoder_host.h"
#include "support/lent_records.h"
#include "support/memory_store.h"

#include <deque>
#include <optional>
#include <vector>

namespace tarvex::test {

// What the instances of one input have in common.
struct session {
    mpeg_v_settings settings{};
    int processor_mode = TVX_CPU_DETECT;
    memory_store store;
    std::vector<coded_frame> compressed; // an earlier instance's pictures, in display order
    bool foreign_input = false;          // that instance had other settings
};

// Runs one instance from start to end, and aborts the process if the library breaks a promise.
class hostile_host {
public:
    // `options` holds TVX_INIT_ bits, to which the script adds its own.
    hostile_host(session& shared, uint32_t options, choices script);

    // Empty unless the library called the stream complete.
    std::span<const uint8_t> stream() const;

    // Decodes a complete stream, unless a fragment was asked for.
    void judge() const;

private:
    int start(uint32_t options);
    void choose_forced_frames();
    void choose_continuation();

    void put_frames();
    void put_frame(frame_recipe& recipe, const texture& look);
    int call_with_picture(const frame_recipe& recipe, const texture& look, frame_extras& extras);
    void finish();
    void check_accounts();
    bool asked_for_fragment() const;
    bool said_why() const;

    session& shared_;
    const mpeg_v_settings& settings_;
    choices in_;
    output_stream stream_;
    message_log log_;
    encoder_context* instance_ = nullptr;

    std::vector<forced_frame> forced_frames_;
    std::optional<host_planes> reference_;
    continuation_record continuation_{};
    lent_records lent_;
    std::deque<received_frame> received_;

    int calls_ = 0;
    // The reconstruction of each frame that should be in the stream, where it was asked for.
    std::vector<const received_frame*> queued_;
    bool unseen_input_ = false; // the host answers for some of the stream itself
    bool complete_ = false;
};

} // namespace tarvex::test

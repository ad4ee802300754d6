// A rate control without an encoder around it.
#pragma once

#include "ratecontrol/rate_control.h"
#include "settings/load_settings.h"
#include "support/encoder_host.h"

#include <gmock/gmock.h>

namespace tarvex::test {

// A test changes `settings` first and then calls start(); later changes have no effect until the
// next start().
class rate_control_test : public testing::Test {
protected:
    rate_control_test()
    {
        set_constant_rate(settings, 6e6);
        pic.picture_type = pic_type::i;
    }

    // Puts `settings` in force.
    void start()
    {
        // Starting from empty values keeps one start() from leaking into the next within a test.
        seq = {};
        load_settings(seq, settings);
        rc = {};
        rate_control_seq_init(rc, host, seq);
    }

    message_log log;
    const host_services host = message_log::services();
    mpeg_v_settings settings = preset(TVX_PRESET_DVD);
    sequence_params seq;
    rate_control rc;
    // Not reset by start(), so its type and flags last through restarts.
    picture_params pic;
};

} // namespace tarvex::test

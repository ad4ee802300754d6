/*
 * Checks the printers that take over when the host supplies none, by catching what they send to
 * the debugger or to the host's information printer. Text of 20000 characters shows where each one
 * cuts, and percent signs in the arguments show whether text is ever formatted twice.
 */
#include "encoder/default_services.h"

#include "support/debugger_capture.h"
#include "support/encoder_host.h"
#include "support/scoped_profile.h"

#include <gmock/gmock.h>

namespace tarvex::test {
namespace {

using testing::ElementsAre;

TEST(default_printers, end_the_line_even_when_they_cut_it)
{
    const host_services host = look_up_services(nullptr, {});
    const std::string flood(20000, 'x');
    const auto check = [&](printer print, size_t longest_text) {
        EXPECT_EQ(debugger_output_of([&] { print("%d%% of %s", 5, "%s"); }), "5% of %s\n");
        // The newline comes on top of the cut text: 510 characters and the line end, for instance.
        EXPECT_EQ(debugger_output_of([&] { print("%s", flood.c_str()); }),
                  flood.substr(0, longest_text) + "\n");
    };
    check(host.err_printf, 510);
    check(host.wrn_printf, 510);
    check(host.inf_printf, 8190);
    EXPECT_EQ(debugger_output_of([&] { host.prg_printf("half way"); }), "");
}

TEST(default_printers, hand_a_trace_on_as_text_and_never_as_a_format)
{
    const scoped_profile profile{{"Trace", "1"}};
    message_log log;
    const encoder_host host(preset(TVX_PRESET_MPEG1, 32, 32));
    const debug_printer trace = services_of(*host.instance).dbg_printf;
    // Drops what making the instance has logged, so that just the two traces are compared.
    log.clear();
    trace(host.instance, 1, "%s", "100%d %%");
    trace(host.instance, 1, "%s", std::string(300, 'x').c_str());
    EXPECT_THAT(log.information(), ElementsAre("100%d %%", std::string(255, 'x')));
}

} // namespace
} // namespace tarvex::test

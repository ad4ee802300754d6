/*
 * Checks how a kernel table is chosen from processor flags and what it leaves behind in the
 * processor. The flags passed in decide the level and the messages, while the half-pixel set
 * follows the detected processor, which a profile entry can limit. The last test runs the members
 * at each runnable level and then does floating-point work after end_mmx.
 */
#include "kernels/harness.h"
#include "platform/cpu.h"
#include "support/message_log.h"
#include "support/scoped_profile.h"

#include <gtest/gtest.h>

namespace tarvex::test {
namespace {

TEST(select_kernels, announces_the_level_that_the_flags_allow)
{
    using namespace cpu_flag;
    // The sse flag alone does not lift the level above mmx; amd_3dnow_ext or mmx_ext does.
    // Likewise sse3 has no effect without sse2.
    const struct {
        uint32_t flags;
        simd_level level;
        std::vector<std::string> lines;
    } cases[]{
        {0, simd_level::plain, {"NO SIMD"}},
        {mmx | amd_3dnow | sse, simd_level::mmx, {"SIMD: MMX"}},
        {mmx | amd_3dnow_ext, simd_level::sse, {"SIMD: SSE or 3DNowExt"}},
        {mmx | mmx_ext | sse3, simd_level::sse, {"SIMD: SSE or 3DNowExt"}},
        {sse2, simd_level::sse2, {"SIMD: SSE2 (0)"}},
        {sse2 | sse3, simd_level::sse3, {"SIMD: SSE2 (0)", "SIMD: PNI (SSE3)"}},
    };
    for (const auto& c : cases) {
        const message_log log;
        const kernel_table table =
            select_kernels(c.flags, true, message_log::services().inf_printf);
        EXPECT_EQ(table.level, c.level);
        EXPECT_EQ(log.information(), c.lines);
        // Below the SSE level both pointers are null, so callers must test them before a call.
        EXPECT_EQ(table.bidir_sad3 != nullptr, c.level >= simd_level::sse);
        EXPECT_EQ(table.bidir_sad3_fast != nullptr, c.level >= simd_level::sse);
    }
}

TEST(select_kernels, takes_the_halfpel_set_of_the_detected_processor)
{
    // This must run before the profile below limits the detected features.
    EXPECT_FALSE(select_kernels(cpu_flag::sse2, true, null_printf).uses_mmx);

    const scoped_profile profile{{"CPUFeatures", "mmx"}};
    for (const uint32_t flags : {0U, cpu_flag::sse2}) {
        const kernel_table table = select_kernels(flags, true, null_printf);
        EXPECT_EQ(table.current_halfpel_set, &halfpel_set_mmx);
        EXPECT_TRUE(table.uses_mmx);
    }
}

// An MMX instruction marks all eight floating-point registers as full, and the next load gives NaN.
TEST(end_mmx, lets_floating_point_code_run_after_any_member)
{
    std::mt19937 random(1);
    const kernel_input in(random, texture::natural);
    for (const simd_level level : runnable_levels()) {
        const kernel_table kernels = kernels_of_level(level, true);
        for (const kernel_call& call : kernel_calls()) {
            if (!call.exists_at(level))
                continue;
            kernel_output out;
            call.run(kernels, in, out);
            end_mmx(kernels);
            // Being volatile forces a real load at run time; a constant would be folded and test
            // nothing. Both 1.5 and 2.25 are exact in binary, and a NaN compares unequal.
            volatile long double operand = 1.5L;
            EXPECT_TRUE(operand * operand == 2.25L) << call.name << " at " << name_of(level);
        }
    }
}

} // namespace
} // namespace tarvex::test

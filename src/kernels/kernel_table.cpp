/*
 * Turns processor flags into a level and builds that level's table in layers: the plain kernels go
 * in first, then the installers of each level up to the chosen one write over them. The half-pel
 * set follows, and with it the flag that tells callers to clear the MMX state. For an instance,
 * the set is then replaced by the one for the detected processor, so level and set can differ.
 */
#include "kernels/kernel_table.h"

#include "kernels/levels.h"
#include "platform/cpu.h"

namespace tarvex {
namespace {

const halfpel_kernel_set& halfpel_set_of(simd_level level)
{
    switch (level) {
    case simd_level::plain:
        return halfpel_set_plain;
    case simd_level::mmx:
        return halfpel_set_mmx;
    case simd_level::sse:
        return halfpel_set_sse;
    default:
        return halfpel_set_sse2;
    }
}

// The level counts as well as the set: a table held down to `sse` keeps members that work in MMX
// registers, even when its half-pel set comes from a higher level.
void use_halfpel_set(kernel_table& table, const halfpel_kernel_set& set)
{
    table.current_halfpel_set = &set;
    table.uses_mmx =
        set.uses_mmx || table.level == simd_level::mmx || table.level == simd_level::sse;
}

void announce(simd_level level, printer inf_printf)
{
    if (level >= simd_level::sse2)
        inf_printf("SIMD: SSE2 (0)");
    else if (level == simd_level::sse)
        inf_printf("SIMD: SSE or 3DNowExt");
    else if (level == simd_level::mmx)
        inf_printf("SIMD: MMX");
    else
        inf_printf("NO SIMD");

    if (level == simd_level::sse3)
        inf_printf("SIMD: PNI (SSE3)");
}

} // namespace

simd_level simd_level_of(uint32_t cpu_flags)
{
    // The `sse3` flag counts only together with `sse2`; alone it gives `plain`.
    if (cpu_flags & cpu_flag::sse2)
        return cpu_flags & cpu_flag::sse3 ? simd_level::sse3 : simd_level::sse2;
    if (cpu_flags & cpu_flag::integer_sse)
        return simd_level::sse;
    return cpu_flags & cpu_flag::mmx ? simd_level::mmx : simd_level::plain;
}

kernel_table kernels_of_level(simd_level level, bool mpeg2)
{
    kernel_table table{.level = level};
    plain::install_blocks(table);
    plain::install_transforms(table);
    plain::install_quantisers(table, mpeg2);
    plain::install_distortions(table);

    // Ascending order matters, since a later installer replaces members left by an earlier one.
    if (level >= simd_level::mmx)
        install_mmx(table, mpeg2);
    if (level >= simd_level::sse)
        install_sse(table);
    if (level >= simd_level::sse2)
        install_sse2(table, mpeg2);
    if (level >= simd_level::sse3)
        install_sse3(table);

    use_halfpel_set(table, halfpel_set_of(level));
    return table;
}

kernel_table select_kernels(uint32_t cpu_flags, bool mpeg2, printer inf_printf)
{
    kernel_table table = kernels_of_level(simd_level_of(cpu_flags), mpeg2);
    use_halfpel_set(table, select_halfpel_set());
    announce(table.level, inf_printf);
    return table;
}

const halfpel_kernel_set& select_halfpel_set()
{
    return halfpel_set_of(simd_level_of(detect_cpu_features()));
}

block_transform select_decoder_idct(uint32_t cpu_flags)
{
    // With MMX or integer SSE alone the plain transform is taken, as those levels work in MMX
    // registers.
    const simd_level level = cpu_flags & cpu_flag::sse2 ? simd_level::sse2 : simd_level::plain;
    return kernels_of_level(level, true).inverse_dct;
}

bool average_frame(const kernel_table& kernels, const host_services& host, const average_job& job,
                   buffer<uint16_t>& work)
{
    // A buffer that already holds memory is used as it is, so a wider job needs an empty one.
    if (!work && !work.allocate(host.memory, average_work_size(job.width))) {
        if (kernels.level == simd_level::plain)
            host.err_printf("Critical error: Cannot allocate memory for 8x16 frame averaging.");
        else
            host.err_printf(
                "Critical error: Cannot allocate memory for 8x16 frame averaging (SIMD).");
        return false;
    }
    kernels.frame_average_8x16(job, work.data());
    return true;
}

} // namespace tarvex

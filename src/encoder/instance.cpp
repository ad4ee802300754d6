/*
 * Builds an encoder instance inside memory from the host's allocator, and takes it down again. The
 * services come right after the allocation, because the later steps report through their printers.
 * The processor features are chosen next, and the settings are loaded only once they have passed
 * the check. The finished instance owns the very block it lies in.
 */
#include "encoder/default_services.h"
#include "encoder/encoder_context.h"
#include "encoder/lifecycle.h"
#include "encoder/settings_dialog.h"
#include "platform/cpu.h"
#include "platform/profile.h"
#include "settings/load_settings.h"

#include <array>
#include <utility>

namespace tarvex {
namespace {

// By TVX_CPU_ mode.
constexpr std::array<uint32_t, 6> forced_features{
    0,
    cpu_flag::mmx,
    cpu_flag::mmx | cpu_flag::amd_3dnow,
    cpu_flag::mmx | cpu_flag::cmov | cpu_flag::mmx_ext,
    cpu_flag::mmx | cpu_flag::cmov | cpu_flag::amd_3dnow | cpu_flag::amd_3dnow_ext,
    cpu_flag::mmx | cpu_flag::cmov | cpu_flag::mmx_ext | cpu_flag::sse2,
};

constexpr std::array mode_names{" Plain C/C++ Unsupported\n", " Vanilla MMX\n", " 3DNOW\n",
                                " Intel SSE\n", " AMD 3DNOWEXT\n"};

int mode_of_features(uint32_t cpu_flags)
{
    // The first match wins, so a processor with both amd_3dnow_ext and mmx_ext counts as
    // TVX_CPU_3DNOW_EXT.
    if (cpu_flags & cpu_flag::amd_3dnow_ext)
        return TVX_CPU_3DNOW_EXT;
    if (cpu_flags & cpu_flag::mmx_ext)
        return TVX_CPU_SSE;
    if (cpu_flags & cpu_flag::amd_3dnow)
        return TVX_CPU_3DNOW;
    return cpu_flags & cpu_flag::mmx ? TVX_CPU_MMX : TVX_CPU_PLAIN;
}

struct feature_name {
    uint32_t flag;
    const char* name;
};

// The features that a forced mode may ask for, as the feature line names them.
constexpr auto forced_feature_names = std::to_array<feature_name>({
    {cpu_flag::mmx, "MMX"},
    {cpu_flag::mmx_ext, "SSE"},
    {cpu_flag::sse2, "SSE2"},
    {cpu_flag::amd_3dnow_ext, "3DNowExt"},
    {cpu_flag::amd_3dnow, "3DNow"},
    {cpu_flag::cmov, "CMOV"},
});

// A forced mode runs only the instructions that the processor has, whatever the mode asks for.
uint32_t forced_cpu_flags(int mode, printer wrn_printf)
{
    // The caller has checked that `mode` is a valid index. If mode 5 meets a processor with only
    // MMX and CMOV, SSE and SSE2 are missing: two warnings follow, and the other two flags are
    // returned.
    const uint32_t wanted = forced_features[mode];
    const uint32_t missing = wanted & ~processor_features();
    for (const feature_name& feature : forced_feature_names) {
        if (missing & feature.flag)
            wrn_printf("tarvexVideoNew: Processor mode %d asks for %s, which the processor lacks, "
                       "and goes without it.",
                       mode, feature.name);
    }
    return wanted & ~missing;
}

uint32_t choose_cpu_flags(int mode, const host_services& host)
{
    uint32_t flags = 0;
    if (mode == TVX_CPU_DETECT) {
        flags = detect_cpu_features();
        // Here the mode only picks the name to print; the flags keep everything that was detected.
        mode = mode_of_features(flags);
    } else if (mode >= 0 && mode < std::ssize(forced_features)) {
        flags = forced_cpu_flags(mode, host.wrn_printf);
    } else {
        host.wrn_printf("tarvexVideoNew: Processor mode %d is unknown, and the plain C code runs.",
                        mode);
        mode = TVX_CPU_PLAIN;
    }

    if (mode < std::ssize(mode_names))
        host.inf_printf("%s", mode_names[mode]);
    else
        host.inf_printf(" Unsupported MMX-Mode (%d)", mode);

    // SSE3 and HT can show up only after detection, since no forced mode asks for them.
    const auto has = [=](uint32_t feature) { return flags & feature ? 'y' : 'n'; };
    host.inf_printf("MMX:%c SSE:%c SSE2:%c SSE3:%c HT:%c 3DNowExt:%c 3DNow:%c CMOV:%c",
                    has(cpu_flag::mmx), has(cpu_flag::mmx_ext), has(cpu_flag::sse2),
                    has(cpu_flag::sse3), flags & cpu_flag::hyper_threading ? '1' : '0',
                    has(cpu_flag::amd_3dnow_ext), has(cpu_flag::amd_3dnow), has(cpu_flag::cmov));
    return flags;
}

} // namespace

const host_services& services_of(const encoder_context& instance)
{
    return instance.host;
}

encoder_context* create_instance(tvx_get_rc get_rc, mpeg_v_settings* settings, int processor_mode,
                                 int frame_number_offset)
{
    const allocator memory = look_up_allocator(get_rc);
    // Owns the instance until the end of this function, so that each early return frees it.
    buffer<encoder_context> storage;
    if (!storage.allocate(memory, 1))
        return nullptr;
    encoder_context& enc = *storage;
    enc.host = look_up_services(get_rc, memory);
    enc.cpu_flags = choose_cpu_flags(processor_mode, enc.host);

    if (!settings) {
        enc.host.err_printf("tarvexVideoNew: Invalid settings pointer.");
        return nullptr;
    }
    // Results below CHK_SYNTAX let the settings pass.
    if (tarvexVideoChkSettings(get_rc, settings, CHK_OPT_SYNTAX_ONLY, nullptr) >= CHK_SYNTAX) {
        enc.host.err_printf("tarvexVideoNew: Invalid settings.");
        return nullptr;
    }
    load_settings(enc.seq, *settings);
    enc.seq.frame_number_offset = frame_number_offset;
    if (profile_int("DisplaySettings") != 0)
        run_settings_dialog(*settings);

    // Only the ownership moves, not the block, so `enc` remains valid.
    enc.storage = std::move(storage);
    return &enc;
}

void destroy_instance(encoder_context& enc)
{
    // The owner has to leave the block before the block is freed, or it would be destroyed in the
    // middle of its own work. The local then frees everything as it goes out of scope, and `enc`
    // must not be used again.
    const buffer<encoder_context> last_owner = std::move(enc.storage);
}

} // namespace tarvex

// The exported functions that work on a settings record alone.
#include "core/host_services.h"
#include "settings/performance.h"
#include "settings/presets.h"
#include "settings/validate_settings.h"

#include <tarvex/video.h>

// Null `settings` give null back without a preset being chosen, and `pal` counts as true for every
// nonzero value.
const char* TVX_CALL tarvexVideoDefaults(mpeg_v_settings* settings, int32_t code, int32_t pal)
{
    return settings ? tarvex::set_preset(*settings, code, pal != 0) : nullptr;
}

void TVX_CALL tarvexVideoPerformance(mpeg_v_settings* settings, int32_t mode, int32_t level)
{
    if (settings)
        tarvex::set_performance(*settings, mode, level);
}

int32_t TVX_CALL tarvexVideoChkSettings(tvx_get_rc get_rc, const mpeg_v_settings* settings,
                                        uint32_t options, void* /*reserved*/)
{
    // Looked up before the null check, because the complaint about a null record goes through this
    // printer too.
    const tarvex::printer sink = tarvex::find_service(get_rc, "err_printf", tarvex::null_printf);
    if (!settings) {
        sink("V165:Invalid mpeg_v_settings parameter");
        return TVX_ERROR;
    }
    return tarvex::validate_settings(sink, *settings, options);
}

int32_t TVX_CALL tarvexVideoCheckSettings(const mpeg_v_settings* settings)
{
    return tarvexVideoChkSettings(nullptr, settings, 0, nullptr);
}

// Runs the same whole check as tarvexVideoCheckSettings, but with the caller's service lookup, so
// messages can reach the host's own printer.
int32_t TVX_CALL tarvexVideoCheckFirst(tvx_get_rc get_rc, const mpeg_v_settings* settings)
{
    return tarvexVideoChkSettings(get_rc, settings, 0, nullptr);
}

// Holds no position between calls: the first call has already checked the whole record.
int32_t TVX_CALL tarvexVideoCheckNext()
{
    return 0;
}

const char* TVX_CALL tarvexVideoGetLastErrString()
{
    return "";
}

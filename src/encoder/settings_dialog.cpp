#include "encoder/settings_dialog.h"

#include "platform/shared_library.h"

#include <tarvex/video.h>

#include <cstddef>
#include <cstdint>

namespace tarvex {
namespace {

// The same name on every system.
constexpr const char* dialog_library = "qv7quellix.dll";

// The record and the arguments are the dialog library's contract; only it knows what the rest
// means.
#pragma pack(push, 1)
struct dialog_record {
    mpeg_v_settings settings;
    uint8_t reserved1[148]{};
    int32_t marker = -1;
    uint8_t reserved2[8]{};
};
#pragma pack(pop)
static_assert(sizeof(dialog_record) == 1037 && offsetof(dialog_record, marker) == 1025);

using dialog_entry = int32_t(TVX_CALL*)(dialog_record* record, intptr_t, intptr_t id, intptr_t);
constexpr intptr_t dialog_id = 103;
constexpr int32_t dialog_accepted = 0;

} // namespace

void run_settings_dialog(mpeg_v_settings& settings)
{
    const shared_library library(dialog_library);
    const auto dialog = library.find<dialog_entry>("tarvexDialog");
    if (!dialog)
        return;
    dialog_record record{.settings = settings};
    if (dialog(&record, 0, dialog_id, 0) == dialog_accepted)
        settings = record.settings;
}

} // namespace tarvex

// The stand-in libraries lie outside every search path. A test loads one by its path, and from then
// on the system finds it by its bare name.
#include "platform/shared_library.h"
#include "support/encoder_host.h"
#include "support/scoped_profile.h"

#include <gmock/gmock.h>

namespace tarvex::test {
namespace {

using bytes = std::vector<uint8_t>;
using dialog = int32_t (*)(uint8_t* record, intptr_t, intptr_t, intptr_t);

dialog set_user(const shared_library& library, dialog user)
{
    return library.find<dialog (*)(dialog)>("set_user")(user);
}

bytes bytes_of(const mpeg_v_settings& settings)
{
    const auto* first = reinterpret_cast<const uint8_t*>(&settings);
    return {first, first + sizeof settings};
}

class settings_dialog : public testing::Test {
protected:
    static constexpr size_t record_size = 1037;

    settings_dialog() { shown.clear(); }

    // Overwrites the whole record with what no instance could start from.
    template <int32_t Answer>
    static int32_t scribble(uint8_t* record, intptr_t a, intptr_t b, intptr_t c)
    {
        EXPECT_THAT((std::array{a, b, c}), testing::ElementsAre(0, 103, 0));
        shown.assign(record, record + record_size);
        std::memset(record, 0xee, record_size);
        return Answer;
    }

    // The host's record after an instance was made from it and started.
    bytes record_after_new() const
    {
        mpeg_v_settings settings = original;
        output_stream stream;
        encoder_context* const instance =
            tarvexVideoNew(message_log::get_rc, &settings, 0, TVX_CPU_DETECT, 0, 0);
        EXPECT_EQ(tarvexVideoInit(instance, &stream, 0, nullptr), TVX_OK);
        tarvexVideoFree(instance);
        return bytes_of(settings);
    }

    static inline bytes shown;
    const mpeg_v_settings original = preset(TVX_PRESET_MPEG2, 64, 64);
    const scoped_profile profile{{"DisplaySettings", "1"}};
    const message_log log;
};

TEST_F(settings_dialog, changes_the_hosts_record_but_not_the_instance_when_accepted)
{
    const shared_library library(STAND_IN_DIALOG);
    set_user(library, scribble<0>);
    EXPECT_EQ(record_after_new(), bytes(sizeof original, 0xee));

    bytes expected = bytes_of(original);
    expected.resize(record_size);
    std::fill_n(&expected[1025], 4, 0xff);
    EXPECT_EQ(shown, expected);
}

TEST_F(settings_dialog, changes_nothing_when_cancelled)
{
    const shared_library library(STAND_IN_DIALOG);
    set_user(library, scribble<1>);
    EXPECT_EQ(record_after_new(), bytes_of(original));
    EXPECT_FALSE(shown.empty());
}

TEST_F(settings_dialog, stays_closed_unless_the_profile_asks_for_it)
{
    const scoped_profile no_keys{};
    const shared_library library(STAND_IN_DIALOG);
    set_user(library, scribble<0>);
    EXPECT_EQ(record_after_new(), bytes_of(original));
}

TEST_F(settings_dialog, may_be_missing_or_lack_its_entry)
{
    EXPECT_EQ(record_after_new(), bytes_of(original));
    const shared_library library(STAND_IN_WITHOUT_ENTRY);
    EXPECT_EQ(record_after_new(), bytes_of(original));
    EXPECT_THAT(log.errors(), testing::IsEmpty());
}

TEST_F(settings_dialog, is_unloaded_afterwards)
{
    for (const char* path : {STAND_IN_DIALOG, STAND_IN_WITHOUT_ENTRY}) {
        {
            const shared_library library(path);
            set_user(library, scribble<0>);
            record_after_new();
        }
        EXPECT_EQ(set_user(shared_library(path), nullptr), nullptr) << path;
    }
}

} // namespace
} // namespace tarvex::test

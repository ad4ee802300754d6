// Making an instance: the host's services, the processor modes and what is refused.
#include "support/debugger_capture.h"
#include "support/encoder_host.h"
#include "support/scoped_profile.h"

#include <gmock/gmock.h>

#include <cstdlib>

namespace tarvex::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;

// Whether an instance was made.
bool make_and_free(tvx_get_rc get_rc, mpeg_v_settings* settings, int mode = TVX_CPU_DETECT)
{
    // The result is freed even when it is null, which tarvexVideoFree accepts. The pointer is only
    // compared afterwards, not followed.
    encoder_context* const instance = tarvexVideoNew(get_rc, settings, 0, mode, 0, 0);
    tarvexVideoFree(instance);
    return instance != nullptr;
}

// A host with an allocator and an error printer, which notes every use of its look-up and
// allocator.
class watchful_host : public testing::Test {
protected:
    // The static members outlive a test, so each one has to start from a clean list and with
    // memory available.
    watchful_host()
    {
        events.clear();
        has_memory = true;
    }

    static void* allocate(size_t size)
    {
        // The request is noted before it may be refused, so a failed allocation shows up in the
        // events too.
        events.emplace_back("<allocated>");
        return has_memory ? std::malloc(size) : nullptr;
    }

    static void release(void* block)
    {
        events.emplace_back("<freed>");
        std::free(block);
    }

    static tvx_service get_rc(const char* name)
    {
        const std::string& wanted = events.emplace_back(name);
        if (wanted == "malloc")
            return reinterpret_cast<tvx_service>(allocate);
        if (wanted == "free")
            return reinterpret_cast<tvx_service>(release);
        // Offers an error printer and no other: the remaining messages fall to the defaults, which
        // write to the debugger.
        return wanted == "err_printf" ? message_log::get_rc(name) : nullptr;
    }

    // Static because the host's callbacks are plain functions without an argument that could lead
    // back to the fixture.
    static inline std::vector<std::string> events;
    static inline bool has_memory;
    message_log log;
    mpeg_v_settings settings = preset(TVX_PRESET_DVD);
};

TEST_F(watchful_host, is_asked_for_its_services_in_order_and_gets_its_block_back)
{
    // Wrapped for its side effect: the output is caught and dropped.
    debugger_output_of([&] { EXPECT_TRUE(make_and_free(get_rc, &settings)); });
    // The settings check asks for a printer of its own.
    EXPECT_THAT(events,
                ElementsAre("malloc", "free", "<allocated>", "err_printf", "wrn_printf",
                            "inf_printf", "prg_printf", "dbg_printf", "err_printf", "<freed>"));
}

TEST_F(watchful_host, without_memory_gets_no_instance_and_no_message)
{
    has_memory = false;
    EXPECT_EQ(debugger_output_of([&] { EXPECT_FALSE(make_and_free(get_rc, &settings)); }), "");
    // The look-up ends with the failed allocation: no printer is asked for, so there is nothing to
    // report with, and nothing is freed that was never obtained.
    EXPECT_THAT(events, ElementsAre("malloc", "free", "<allocated>"));
}

TEST_F(watchful_host, gets_the_errors_while_the_rest_goes_to_the_debugger)
{
    const std::string output =
        debugger_output_of([] { EXPECT_FALSE(make_and_free(get_rc, nullptr, TVX_CPU_MMX)); });
    // The processor report comes before the settings are checked, so it appears even though the
    // call fails. The error itself must reach the host's printer and not the debugger as well.
    EXPECT_THAT(output, StartsWith(" Vanilla MMX\n\nMMX:y"));
    EXPECT_THAT(output, Not(HasSubstr("Invalid")));
    EXPECT_THAT(log.errors(), ElementsAre("tarvexVideoNew: Invalid settings pointer."));
    // The block had already been allocated when the settings were refused, so it has to go back.
    EXPECT_EQ(events.back(), "<freed>");
}

TEST_F(watchful_host, is_refused_for_broken_syntax_but_not_for_a_broken_delivery_format)
{
    // A width of 640 breaks the DVD format but leaves a valid MPEG stream. The full check objects,
    // yet the instance is made without an error message.
    settings.horizontal_size = settings.display_horizontal_size = 640;
    ASSERT_NE(tarvexVideoCheckSettings(&settings), 0);
    debugger_output_of([&] { EXPECT_TRUE(make_and_free(get_rc, &settings)); });
    EXPECT_THAT(log.errors(), IsEmpty());

    // A frame_rate_code of 0 is forbidden by MPEG itself, so now creation fails, with the detailed
    // message first and the general one after it.
    settings.frame_rate_code = 0;
    debugger_output_of([&] { EXPECT_FALSE(make_and_free(get_rc, &settings)); });
    EXPECT_THAT(log.errors(), ElementsAre(StartsWith("V"), "tarvexVideoNew: Invalid settings."));
    EXPECT_EQ(events.back(), "<freed>");
}

TEST(instance, needs_no_services_at_all)
{
    const std::string output = debugger_output_of([] {
        // Encodes two whole frames with no look-up function, so allocation, printing and output
        // all have to manage with the defaults.
        const encoded_stream result =
            encode(preset(TVX_PRESET_MPEG1, 32, 32), make_clip({.width = 32, .height = 32}, 2),
                   {.get_rc = nullptr});
        EXPECT_EQ(result.result, TVX_OK);
        EXPECT_FALSE(make_and_free(nullptr, nullptr));
    });
    EXPECT_THAT(output, HasSubstr("Number of CPU(s): "));
    EXPECT_THAT(output, HasSubstr("tarvexVideoNew: Invalid settings pointer.\n"));
}

TEST(instance, announces_the_processor_mode_and_its_features)
{
    const char* const plain = " Plain C/C++ Unsupported\n";
    const char* const nothing = "MMX:n SSE:n SSE2:n SSE3:n HT:0 3DNowExt:n 3DNow:n CMOV:n";
    // Modes from 0 up force a set of features and ignore the listed ones, as the first row shows:
    // sse3 is listed, and nothing is on. In the rows with -1 the list decides. Other numbers end
    // up plain, except 5, which keeps its features under an unsupported name.
    const struct {
        int mode;
        const char* listed_features;
        const char* name;
        const char* features;
    } cases[] = {
        {0, "sse3", plain, nothing},
        {1, "", " Vanilla MMX\n", "MMX:y SSE:n SSE2:n SSE3:n HT:0 3DNowExt:n 3DNow:n CMOV:n"},
        {2, "", " 3DNOW\n", "MMX:y SSE:n SSE2:n SSE3:n HT:0 3DNowExt:n 3DNow:y CMOV:n"},
        {3, "", " Intel SSE\n", "MMX:y SSE:y SSE2:n SSE3:n HT:0 3DNowExt:n 3DNow:n CMOV:y"},
        {4, "", " AMD 3DNOWEXT\n", "MMX:y SSE:n SSE2:n SSE3:n HT:0 3DNowExt:y 3DNow:y CMOV:y"},
        {5, "", " Unsupported MMX-Mode (5)",
         "MMX:y SSE:y SSE2:y SSE3:n HT:0 3DNowExt:n 3DNow:n CMOV:y"},
        {6, "", plain, nothing},
        {-2, "", plain, nothing},
        {-1, "none", plain, nothing},
        {-1, "mmx ht", " Vanilla MMX\n",
         "MMX:y SSE:n SSE2:n SSE3:n HT:1 3DNowExt:n 3DNow:n CMOV:n"},
        {-1, "mmx sse sse2 sse3", " Intel SSE\n",
         "MMX:y SSE:y SSE2:y SSE3:y HT:0 3DNowExt:n 3DNow:n CMOV:n"},
    };
    mpeg_v_settings settings = preset(TVX_PRESET_DVD);
    const auto announced = [&](int mode) {
        // The log has to exist before the instance is made, since the two messages appear during
        // creation: the mode's name first, then its features.
        const message_log log;
        EXPECT_TRUE(make_and_free(message_log::get_rc, &settings, mode));
        return log.information();
    };
    // The features of the machine that runs the test, taken from the second message. The lambda
    // ends the "auto" profile before the loop sets its own.
    const std::string processor = [&] {
        const scoped_profile detection{{"CPUFeatures", "auto"}};
        return announced(TVX_CPU_DETECT).at(1);
    }();
    for (const auto& c : cases) {
        const scoped_profile profile{{"CPUFeatures", c.listed_features}};
        // A forced mode goes without what the processor lacks, whatever the profile lists.
        std::string features = c.features;
        // Both strings have the same layout, so equal positions mean the same feature. On a
        // processor without 3DNow, mode 2 is expected with "3DNow:n", though its name stays "
        // 3DNOW". Rows with a negative mode are taken as they stand.
        for (size_t i = 0; c.mode >= 0 && i < features.size(); ++i) {
            if (features[i] == 'y' && processor[i] == 'n')
                features[i] = 'n';
        }
        EXPECT_THAT(announced(c.mode), ElementsAre(c.name, features)) << c.mode;
    }
}

TEST(instance, may_be_null_in_every_call)
{
    output_stream stream;
    const uint8_t pixel[4] = {};
    // A complete frame of one pixel with a stride of 4 bytes, so that the null instance is what
    // the calls have to refuse.
    mpeg_v_frame frame{pixel, 4, 1, 1, TVX_FOURCC_BGR4, 0, 0, nullptr};
    EXPECT_EQ(tarvexVideoInit(nullptr, &stream, 0, nullptr), TVX_ERROR);
    EXPECT_EQ(tarvexVideoPutFrame(nullptr, pixel, 4, 1, 1, frame.fourcc, 0, nullptr), TVX_ERROR);
    EXPECT_EQ(tarvexVideoPutFrameV(nullptr, &frame, nullptr), TVX_ERROR);
    // With both pointers null the answer must still be an error and not a crash.
    EXPECT_EQ(tarvexVideoPutFrameV(nullptr, nullptr, nullptr), TVX_ERROR);
    EXPECT_EQ(tarvexVideoPut(nullptr, pixel), TVX_ERROR);
    EXPECT_EQ(tarvexVideoDone(nullptr, 0), TVX_ERROR);
    // This call returns a rate and has no error code, so 0 takes that part.
    EXPECT_EQ(tarvexVideoGetMaxBitrate(nullptr), 0U);
    tarvexVideoFree(nullptr);
}

} // namespace
} // namespace tarvex::test

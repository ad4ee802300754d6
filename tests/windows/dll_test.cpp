// The DLL as a 32-bit Windows host meets it. The streams are left in the folder `streams`, each
// with the pictures that it should decode to, for judge_streams.sh.
#include "support/encoder_host.h"
#include "support/scoped_profile.h"
#include "support/stream_parser.h"
#include "support/vbv_checker.h"

#include <gmock/gmock.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>

#include <windows.h>

namespace tarvex::test {
namespace {

// Exercises a video encoder DLL in two tests. The first calls its exports through call_export,
// which sets the stack at a chosen distance from a 16-byte boundary, and demands the same stream
// bytes at each offset, while callbacks handed to the library count the calls that reach them
// misaligned. The second encodes clips at several processor feature levels, checks quality, rate
// and buffer behaviour, and writes each stream with its reconstruction to disk.
constexpr int width = 96, height = 64;

// Calls an export, found by its plain name, with the stack `offset` bytes off a 16-byte boundary.
template <class... Arguments>
uintptr_t call_export(uintptr_t offset, const char* name, Arguments... arguments)
{
    // This finds a module that is already loaded and does not load it, so the DLL must be in the
    // process before the first call.
    const FARPROC function = GetProcAddress(GetModuleHandleA("tarvexvideo.dll"), name);
    // Words without an argument stay zero, and more than eight arguments do not compile. Each
    // argument has to fit in one 32-bit word.
    const std::array<uintptr_t, 8> words{(uintptr_t)(arguments)...};
    const uintptr_t* next = words.data();
    auto result = reinterpret_cast<uintptr_t>(function);
    // The old stack pointer waits in esi, which a callee preserves, so restoring it works whether
    // or not the export pops its own arguments. Eight pushes take 32 bytes and leave the distance
    // from the boundary at `offset`, which must be a multiple of 4. Word 7 goes first so that word
    // 0 ends up lowest, as the first argument. eax carries the function in and the result out; ecx
    // and edx are outputs too because the callee may overwrite them.
    asm volatile("mov %%esp, %%esi\n"
                 "and $-16, %%esp\n"
                 "sub %%edx, %%esp\n"
                 ".irp word, 7, 6, 5, 4, 3, 2, 1, 0\n"
                 "push 4 * \\word(%%ecx)\n"
                 ".endr\n"
                 "call *%%eax\n"
                 "mov %%esi, %%esp"
                 : "+a"(result), "+c"(next), "+d"(offset)
                 :
                 : "esi", "memory", "cc", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)",
                   "st(6)", "st(7)");
    return result;
}

// Atomic because callbacks may come from several threads. It adds up over all runs and is not
// reset between them.
std::atomic<int> misaligned_callbacks;

// Shows how the library's own code finds the stack, whichever thread it is on.
void note_alignment(const char* /*format*/, ...)
{
    constexpr uintptr_t return_address_and_frame_pointer = 8;
    const auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    // The frame pointer plus 8 is the caller's stack pointer just before the call. A frame at
    // 0x...F8 gives 0x...00 and adds 0; one at 0x...F4 gives 0x...FC and adds 1.
    misaligned_callbacks += (frame + return_address_and_frame_pointer) % 16 != 0;
}

// Only names ending in "_printf" get a function; the lookup answers null for the rest.
tvx_service printers_noting_alignment(const char* name)
{
    const bool is_printer = std::string_view(name).ends_with("_printf");
    return is_printer ? reinterpret_cast<tvx_service>(note_alignment) : nullptr;
}

std::vector<uint8_t> use_every_export(uintptr_t offset, uint32_t feature_flags)
{
    const auto call = [=](const char* name, auto... arguments) {
        return call_export(offset, name, arguments...);
    };
    const tvx_get_rc get_rc = printers_noting_alignment;

    mpeg_v_settings settings{};
    EXPECT_NE(call("tarvexVideoDefaults", &settings, TVX_PRESET_DVD, 1), 0U);
    EXPECT_EQ(call("tarvexVideoCheckSettings", &settings), 0U);
    settings.horizontal_size = settings.display_horizontal_size = width;
    settings.vertical_size = settings.display_vertical_size = height;
    settings.feature_flags |= feature_flags;
    call("tarvexVideoPerformance", &settings, TVX_PERFORMANCE_QUALITY, 16);
    EXPECT_NE(call("tarvexVideoCheckFirst", get_rc, &settings), 0U);
    EXPECT_EQ(call("tarvexVideoCheckNext"), 0U);
    EXPECT_STREQ(reinterpret_cast<const char*>(call("tarvexVideoGetLastErrString")), "");
    EXPECT_EQ(call("tarvexVideoChkSettings", get_rc, &settings, CHK_OPT_SYNTAX_ONLY, 0), 0U);

    output_stream stream;
    const uintptr_t instance = call("tarvexVideoNew", get_rc, &settings, 0, TVX_CPU_DETECT, 0, 0);
    // The cast to the base must come before call_export turns the pointer into an integer, since a
    // base may lie at another address than the whole object.
    EXPECT_EQ(call("tarvexVideoInit", instance, static_cast<bufstream*>(&stream), 0, 0), 0U);
    // The luma of a picture four times as wide serves as BGR4 pixels.
    for (const picture& source : make_clip({.width = 4 * width, .height = height}, 3)) {
        mpeg_v_frame frame{source.samples.data(), 4 * width, width, height,
                           TVX_FOURCC_BGR4,       0,         0,     nullptr};
        // Each of the 3 sources is put three times, once through each export, so the stream is fed
        // 9 times.
        EXPECT_EQ(call("tarvexVideoPut", instance, frame.data), 0U);
        EXPECT_EQ(call("tarvexVideoPutFrameV", instance, &frame, 0), 0U);
        EXPECT_EQ(call("tarvexVideoPutFrame", instance, frame.data, frame.stride, width, height,
                       frame.fourcc, 0, 0),
                  0U);
    }
    EXPECT_EQ(call("tarvexVideoDone", instance, 0), 0U);
    EXPECT_GT(call("tarvexVideoGetMaxBitrate", instance), 0U);
    call("tarvexVideoFree", instance);
    return stream.bytes;
}

TEST(dll, serves_every_export_on_a_stack_aligned_to_four_bytes)
{
    for (const uint32_t feature_flags : {0U, uint32_t{TVX_FEATURE_NO_THREADS}}) {
        // The run at offset 0 is the reference, taken anew for each flag because only the offset
        // may differ within a comparison.
        const std::vector<uint8_t> aligned = use_every_export(0, feature_flags);
        for (const uintptr_t offset : {4, 8, 12})
            EXPECT_EQ(use_every_export(offset, feature_flags), aligned) << offset;
    }
    EXPECT_EQ(misaligned_callbacks, 0);
}

void write_bytes(std::ostream& file, const std::vector<uint8_t>& bytes)
{
    file.write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes));
}

void leave_for_the_judges(const std::string& name, const encoded_stream& result)
{
    // Binary mode keeps Windows from expanding newline bytes to CR LF in either file. Opening a
    // file does not create the folder, so the caller must have done so.
    std::ofstream stream("streams/" + name + ".mpv", std::ios::binary);
    write_bytes(stream, result.bytes());

    std::ofstream pictures("streams/" + name + ".y4m", std::ios::binary);
    // The format is read from the first picture, so the reconstruction must not be empty.
    const bool is_422 = result.reconstruction[0].format == chroma::yuv422;
    pictures << "YUV4MPEG2 W" << width << " H" << height << " F25:1 C" << (is_422 ? 422 : 420)
             << '\n';
    for (const picture& frame : result.reconstruction)
        write_bytes(pictures << "FRAME\n", frame.samples);
}

// In this build the 64-bit levels share their registers with the floating-point unit, which the
// rate control uses.
TEST(dll, codes_every_format_at_every_processor_level)
{
    mpeg_v_settings interlaced_422 = preset(TVX_PRESET_MPEG2, width, height);
    make_422(interlaced_422);
    const std::pair<std::string, mpeg_v_settings> formats[] = {
        {"mpeg1", preset(TVX_PRESET_MPEG1, width, height)},
        {"interlaced", preset(TVX_PRESET_DVD, width, height)},
        {"422", interlaced_422},
    };
    const std::pair<const char*, const char*> levels[] = {
        {"plain", "none"},        {"mmx", "mmx"},   {"sse", "mmx sse"},
        {"sse2", "mmx sse sse2"}, {"best", "auto"},
    };
    // Enough frames that the rate, not the buffer's start, decides the size: DVD's buffer holds
    // more than a hundred of these pictures, and the first of them may spend from it.
    constexpr int frames = 64;
    // At 25 frames a second this is 16000 bits, or 2000 bytes, a picture.
    constexpr double bit_rate = 400e3;

    std::filesystem::remove_all("streams");
    std::filesystem::create_directory("streams");
    // The bindings copy each entry, so setting the rate leaves the table untouched.
    for (auto [format, settings] : formats) {
        set_constant_rate(settings, bit_rate);
        const clip source = make_clip({.width = width,
                                       .height = height,
                                       .format = static_cast<chroma>(settings.chroma_format),
                                       .grain = 2,
                                       .interlaced = settings.progressive_frame == 0,
                                       .top_first = settings.topfirst != 0},
                                      frames);
        for (const auto& [level, features] : levels) {
            const std::string name = format + "_" + level;
            const scoped_profile profile{{"CPUFeatures", features}};
            const message_log log;
            const encoded_stream result = encode(settings, source);
            // A failure ends the whole test here, before the code below uses the reconstruction.
            // The later checks let it go on, so the files are written even when one of them fails.
            ASSERT_EQ(result.result, TVX_OK) << name;
            EXPECT_GT(worst_psnr(source, result.reconstruction), 30) << name;
            // 64 frames last 2.56 s, so the target is 128000 bytes, and 96000 to 160000 pass.
            EXPECT_NEAR(8.0 * result.bytes().size() * 25 / frames, bit_rate, bit_rate / 4) << name;
            EXPECT_TRUE(check_vbv(parse_stream(result.bytes())).conforms()) << name;
            leave_for_the_judges(name, result);
        }
    }
}

} // namespace
} // namespace tarvex::test

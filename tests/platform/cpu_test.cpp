/*
 * Checks the feature flags and the processor count. decode_cpu_features works on CPUID answers
 * given as tables, so one machine can cover many processors. detect_cpu_features asks the real
 * one, once for comparison with the compiler's runtime and then under profile values that may
 * replace what was found. The count test narrows the affinity mask and puts it back before
 * anything is asserted.
 */
#include "platform/cpu.h"

#include "support/scoped_profile.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

namespace tarvex {
namespace {

using test::scoped_profile;

constexpr cpuid_words intel(uint32_t highest_leaf)
{
    return {highest_leaf, 0x756e6547, 0x6c65746e, 0x49656e69};
}

constexpr cpuid_words amd{1, 0x68747541, 0x444d4163, 0x69746e65};
// The highest extended leaf is above 0x80000001, so the answer for that one counts.
constexpr cpuid_words extended{.eax = 0x80000008};
constexpr cpuid_words all_bits{~0U, ~0U, ~0U, ~0U};

TEST(cpu_features, are_decoded_from_the_leaves_that_the_processor_has)
{
    const struct {
        const char* processor;
        // Answers for leaves 0, 1, 0x80000000 and 0x80000001. One beyond the reported highest must
        // add nothing: the Pentium II row reports 0x03020101 for 0x80000000, so the all_bits after
        // it leaves no trace.
        cpuid_leaves leaves;
        // Bit 0x800 hangs on vendor and signature: AMD's 0x588 and 0x15ff have it, 0x587 and 0x600
        // do not, nor does 0x588 from another vendor.
        uint32_t flags;
    } cases[] = {
        {"leaf 0 only", {intel(0), all_bits, all_bits, all_bits}, 0x1},
        {"Pentium MMX", {intel(1), {.edx = 0x008001bf}, {}, all_bits}, 0x33},
        {"Pentium II", {intel(2), {.edx = 0x0080fbff}, {.eax = 0x03020101}, all_bits}, 0x1073},
        {"Pentium III", {intel(2), {.edx = 0x0383fbff}, {.eax = 0x03020101}, all_bits}, 0x1673},
        {"Pentium 4", {intel(2), {.edx = 0x3febfbff}, extended, {}}, 0x7677},
        {"Pentium 4 with SSE3", {intel(5), {.ecx = 1, .edx = 0xbfebfbff}, extended, {}}, 0xf677},
        {"AMD's bits from another vendor", {intel(1), {}, extended, {0x588, 0, 0, ~0U}}, 0x87},
        {"early K6-2", {amd, {.edx = 0x008001bf}, extended, {0x587, 0, 0, 0x808009bf}}, 0xb7},
        {"later K6-2", {amd, {.edx = 0x008021bf}, extended, {0x588, 0, 0, 0x808029bf}}, 0x8b7},
        {"end of family 5", {amd, {}, extended, {.eax = 0x15ff}}, 0x807},
        {"Athlon", {amd, {.edx = 0x0183f9ff}, extended, {0x600, 0, 0, 0xc1c3f9ff}}, 0x13f7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_cpu_features(c.leaves), c.flags) << c.processor;
}

TEST(cpu_features, are_detected_as_the_compiler_runtime_does)
{
    const uint32_t flags = detect_cpu_features();
    // Both sides become booleans first, because a set feature need not have the same nonzero value
    // in both.
    EXPECT_EQ((flags & cpu_flag::mmx) != 0, __builtin_cpu_supports("mmx") != 0);
    EXPECT_EQ((flags & cpu_flag::sse) != 0, __builtin_cpu_supports("sse") != 0);
    EXPECT_EQ((flags & cpu_flag::sse2) != 0, __builtin_cpu_supports("sse2") != 0);
    EXPECT_EQ((flags & cpu_flag::sse3) != 0, __builtin_cpu_supports("sse3") != 0);
}

TEST(cpu_features, follow_the_profile)
{
    const uint32_t detected = detect_cpu_features();
    // A list replaces detection and starts from 0x7. "auto" counts only alone and in lower case,
    // although "SSE" is accepted in capitals. "SSE" brings 0x200 along with its own 0x400, and
    // unknown words such as "avx" or "sse22" are skipped.
    const std::pair<const char*, uint32_t> cases[] = {
        {"", detected},
        {"auto", detected},
        {"AUTO", 0x7},
        {"auto,mmx", 0x27},
        {"sse2, mmx", 0x2027},
        {"SSE", 0x607},
        {"3dnow", 0x27},
        {"3dnowext", 0x27},
        {",tsc\tcmov  avx,,mmxext,", 0x257},
        {"sse3 ht k6_mtrr", 0xc807},
        {"p6_mtrr sse22 ss", 0x1007},
    };
    for (const auto& [value, flags] : cases) {
        // The value changes with each round, so detect_cpu_features has to read the profile on
        // each call and not keep its first result.
        const scoped_profile profile{{"CPUFeatures", value}};
        EXPECT_EQ(detect_cpu_features(), flags) << value;
    }
}

int available_when_pinned_to_one()
{
#ifdef _WIN32
    DWORD_PTR before = 0;
    DWORD_PTR system = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &before, &system);
    // Keeps the lowest processor of the present mask: 0b1100 becomes 0b0100.
    SetProcessAffinityMask(GetCurrentProcess(), before & -before);
    const int count = cpu_count(cpu_set::available);
    SetProcessAffinityMask(GetCurrentProcess(), before);
#else
    cpu_set_t before;
    cpu_set_t one{};
    sched_getaffinity(0, sizeof before, &before);
    // The processor that the thread is running on is one it may use, which processor 0 need not
    // be.
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    const int count = cpu_count(cpu_set::available);
    sched_setaffinity(0, sizeof before, &before);
#endif
    return count;
}

TEST(cpu_count, honours_the_affinity_mask)
{
    EXPECT_EQ(available_when_pinned_to_one(), 1);
    EXPECT_GE(cpu_count(cpu_set::installed), cpu_count(cpu_set::available));
}

} // namespace
} // namespace tarvex

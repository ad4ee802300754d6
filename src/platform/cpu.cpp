/*
 * Reduces what CPUID reports, or a list of names in the profile, to one mask of cpu_flag bits.
 * detect_cpu_features asks the profile first, and a list there replaces detection altogether.
 * Otherwise processor_features reads four leaves and hands them to decode_cpu_features, which does
 * not touch the processor itself and so can decode leaves from elsewhere. Tables tie register bits
 * and names to flags, so a further feature mostly needs just another row.
 */
#include "platform/cpu.h"

#include "platform/profile.h"
#include "platform/text.h"

#include <array>
#include <cpuid.h>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace tarvex {
namespace {

// Asked for this leaf, a processor that has extended leaves answers with the number of its highest
// one, which is never below this.
constexpr uint32_t first_extended_leaf = 0x80000000;
// SSE includes the integer extensions to MMX, so its bit has to grant both. AMD processors can
// have the extensions without SSE, and report them by a bit of their own.
constexpr uint32_t sse_flags = cpu_flag::sse | cpu_flag::mmx_ext;

struct feature_bit {
    uint32_t cpuid_words::*word;
    int bit;
    uint32_t flags;
};

constexpr auto standard_bits = std::to_array<feature_bit>({
    {&cpuid_words::edx, 4, cpu_flag::tsc},
    {&cpuid_words::edx, 12, cpu_flag::p6_mtrr},
    {&cpuid_words::edx, 15, cpu_flag::cmov},
    {&cpuid_words::edx, 23, cpu_flag::mmx},
    {&cpuid_words::edx, 25, sse_flags},
    {&cpuid_words::edx, 26, cpu_flag::sse2},
    {&cpuid_words::edx, 28, cpu_flag::hyper_threading},
    {&cpuid_words::ecx, 0, cpu_flag::sse3},
});

constexpr auto extended_bits = std::to_array<feature_bit>({
    {&cpuid_words::edx, 31, cpu_flag::amd_3dnow},
});

// Other vendors give these bits other meanings.
constexpr auto amd_extended_bits = std::to_array<feature_bit>({
    {&cpuid_words::edx, 22, cpu_flag::mmx_ext},
    {&cpuid_words::edx, 30, cpu_flag::amd_3dnow_ext},
});

struct feature_name {
    std::string_view name;
    uint32_t flags;
};

// A name sets just the flags beside it, and nothing adds the features it builds on: a list with
// only "sse2" leaves MMX and SSE off.
constexpr auto feature_names = std::to_array<feature_name>({
    {"tsc", cpu_flag::tsc},
    {"mmx", cpu_flag::mmx},
    {"cmov", cpu_flag::cmov},
    // Both stand for MMX alone: the profile cannot switch the 3DNow! bits on.
    {"3dnow", cpu_flag::mmx},
    {"3dnowext", cpu_flag::mmx},
    {"mmxext", cpu_flag::mmx_ext},
    {"sse", sse_flags},
    {"sse2", cpu_flag::sse2},
    {"sse3", cpu_flag::sse3},
    {"ht", cpu_flag::hyper_threading},
    {"k6_mtrr", cpu_flag::k6_mtrr},
    {"p6_mtrr", cpu_flag::p6_mtrr},
});

uint32_t flags_of(const cpuid_words& leaf, std::span<const feature_bit> bits)
{
    uint32_t flags = 0;
    for (const feature_bit& feature : bits) {
        if (leaf.*feature.word >> feature.bit & 1)
            flags |= feature.flags;
    }
    return flags;
}

bool is_amd(const cpuid_words& basic)
{
    // The vendor's name is spread over the registers in the order ebx, edx, ecx. It fills all 12
    // bytes with no terminator, hence memcmp.
    const std::array vendor{basic.ebx, basic.edx, basic.ecx};
    return std::memcmp(vendor.data(), "AuthenticAMD", sizeof vendor) == 0;
}

// From the K6-2 of stepping 8 to the end of family 5.
bool has_k6_mtrr(const cpuid_words& extended_features)
{
    const uint32_t family_model_stepping = extended_features.eax & 0xfff;
    return family_model_stepping >= 0x588 && family_model_stepping <= 0x5ff;
}

cpuid_words read_cpuid(uint32_t leaf)
{
    cpuid_words words;
    __cpuid(leaf, words.eax, words.ebx, words.ecx, words.edx);
    return words;
}

// Nothing when the profile leaves the features to detection.
std::optional<uint32_t> read_cpu_features_key()
{
    std::array<char, 256> text{};
    std::string_view list = profile_string("CPUFeatures", text);
    if (list.empty() || list == "auto")
        return std::nullopt;

    // A list implies that CPUID works, though it is not run here. These flags are returned even if
    // no name matches.
    uint32_t flags = cpu_flag::cpuid | cpu_flag::cpuid_leaf_1 | cpu_flag::cpuid_extended;
    while (!list.empty()) {
        const std::string_view token = take_until(list, " ,\t\n");
        // Case does not matter, and a token that matches no name, such as an empty one between two
        // separators, adds nothing. "mmx, SSE" sets the flags for MMX, SSE and the MMX extensions.
        for (const feature_name& feature : feature_names) {
            if (equal_ignoring_case(token, feature.name))
                flags |= feature.flags;
        }
    }
    return flags;
}

} // namespace

uint32_t decode_cpu_features(const cpuid_leaves& leaves)
{
    uint32_t flags = cpu_flag::cpuid;
    // With 0 as the highest basic leaf there is no leaf 1, so the words read for it mean nothing.
    if (leaves.basic.eax == 0)
        return flags;

    flags |= cpu_flag::cpuid_leaf_1 | flags_of(leaves.features, standard_bits);
    if (leaves.extended.eax < first_extended_leaf)
        return flags;

    flags |= cpu_flag::cpuid_extended | flags_of(leaves.extended_features, extended_bits);
    // The vendor must be known before these bits and the family number are interpreted.
    if (is_amd(leaves.basic)) {
        flags |= flags_of(leaves.extended_features, amd_extended_bits);
        if (has_k6_mtrr(leaves.extended_features))
            flags |= cpu_flag::k6_mtrr;
    }
    return flags;
}

uint32_t processor_features()
{
    return decode_cpu_features({read_cpuid(0), read_cpuid(1), read_cpuid(first_extended_leaf),
                                read_cpuid(first_extended_leaf + 1)});
}

uint32_t detect_cpu_features()
{
    // The list is not checked against the processor, so it can switch features on as well as off.
    // Callers that need the real ones use processor_features.
    if (const std::optional<uint32_t> listed = read_cpu_features_key())
        return *listed;
    return processor_features();
}

} // namespace tarvex

// What the processor can do, and how many of it there are.
#pragma once

#include <cstdint>

namespace tarvex {

// The bits of a `cpu_flags` word.
namespace cpu_flag {
inline constexpr uint32_t cpuid = 0x1;
inline constexpr uint32_t cpuid_leaf_1 = 0x2;
inline constexpr uint32_t cpuid_extended = 0x4;
inline constexpr uint32_t tsc = 0x10;
inline constexpr uint32_t mmx = 0x20;
inline constexpr uint32_t cmov = 0x40;
inline constexpr uint32_t amd_3dnow = 0x80;
inline constexpr uint32_t amd_3dnow_ext = 0x100;
inline constexpr uint32_t mmx_ext = 0x200;
inline constexpr uint32_t sse = 0x400;
inline constexpr uint32_t k6_mtrr = 0x800;
inline constexpr uint32_t p6_mtrr = 0x1000;
inline constexpr uint32_t sse2 = 0x2000;
inline constexpr uint32_t hyper_threading = 0x4000;
inline constexpr uint32_t sse3 = 0x8000;

// Either extension brings the integer instructions of SSE.
inline constexpr uint32_t integer_sse = amd_3dnow_ext | mmx_ext;
} // namespace cpu_flag

struct cpuid_words {
    uint32_t eax = 0;
    uint32_t ebx = 0;
    uint32_t ecx = 0;
    uint32_t edx = 0;
};

// The four CPUID leaves that the features come from. One that the processor lacks may hold
// anything.
struct cpuid_leaves {
    cpuid_words basic;             // 0: the highest leaf and the vendor
    cpuid_words features;          // 1
    cpuid_words extended;          // 0x80000000: the highest extended leaf
    cpuid_words extended_features; // 0x80000001
};

uint32_t decode_cpu_features(const cpuid_leaves& leaves);

// The features that CPUID reports.
uint32_t processor_features();

// The features that the profile key "CPUFeatures" lists, or else those that CPUID reports.
uint32_t detect_cpu_features();

enum class cpu_set { installed, available };

// `available` honours the affinity mask of the process.
int cpu_count(cpu_set which);

} // namespace tarvex

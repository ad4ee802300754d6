// One call of every member of the kernel table, which the tests compare and the benchmark times.
#pragma once

#include "kernels/kernel_table.h"

#include <random>
#include <span>
#include <string_view>

namespace tarvex::test {

// The levels that this processor runs, the plain one first.
std::span<const simd_level> runnable_levels();
std::string_view name_of(simd_level level);

// What pixels and coefficients are drawn from.
enum class texture {
    natural, // what an encoder usually meets
    uniform, // the whole range of the type
    extreme, // its ends and their neighbours
};

// The arguments of any kernel, drawn at random. Only `current` is aligned.
struct kernel_input {
    static constexpr int stride = 64;
    using plane = std::array<uint8_t, 24 * stride>;

    kernel_input(std::mt19937& random, texture kind);

    alignas(64) plane current;
    plane references[2];
    std::array<block, max_blocks> residuals;
    std::array<block, max_blocks> coefficients;
    block levels;
    quant_matrix matrix;
    const quant_row* quantiser;

    int offset[2];
    int half[2];
    int rows;
    int value;
    int mquant;
    int dc_precision;
    int blocks;
    bool alternate_scan;

    const uint8_t* reference(int n = 0) const { return &references[n][offset[n]]; }
    halfpel_pos position(int n = 0) const
    {
        return halfpel_at(reference(n), stride, half[n] % 2, half[n] / 2);
    }
    sad_args args(int height) const { return {current.data(), stride, height}; }
};

// Everything that any kernel can write. What it should leave alone is compared too.
struct kernel_output {
    halfpel_buffer planes{};
    kernel_input::plane pixels{};
    std::array<block, max_blocks> blocks{};
    std::array<int32_t, 9> values{};

    bool operator==(const kernel_output& other) const;
};

struct kernel_call {
    using runner = void (*)(const kernel_table& kernels, const kernel_input& in,
                            kernel_output& out);

    std::string_view name;
    runner run;
    // What the SIMD members give, where no plain member does.
    runner definition = nullptr;
    // What callers do below the SSE level, where only that level has the member.
    runner fallback = nullptr;

    bool exists_at(simd_level level) const { return !fallback || level >= simd_level::sse; }
};

std::span<const kernel_call> kernel_calls();

// Four times the SAD of the sample that the fast members take.
int sampled_sad(const uint8_t* a, const uint8_t* b, int stride, int rows);

} // namespace tarvex::test

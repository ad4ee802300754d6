#include "kernels/harness.h"

#include <gtest/gtest.h>

namespace tarvex::test {
namespace {

class simd_members : public testing::TestWithParam<simd_level> {
protected:
    template <class Check>
    void for_many_inputs(int count, Check check)
    {
        std::mt19937 random(1);
        for (int trial = 0; trial < count && !HasFailure(); ++trial) {
            SCOPED_TRACE(trial);
            check(kernel_input(random, static_cast<texture>(trial % 3)), trial % 2 == 0);
        }
    }
};

TEST_P(simd_members, agree_with_the_plain_ones)
{
    for_many_inputs(1500, [](const kernel_input& in, bool mpeg2) {
        const kernel_table plain = kernels_of_level(simd_level::plain, mpeg2);
        const kernel_table simd = kernels_of_level(GetParam(), mpeg2);
        for (const kernel_call& call : kernel_calls()) {
            if (!call.exists_at(GetParam()))
                continue;
            kernel_output expected{.pixels = in.references[1]};
            kernel_output actual = expected;
            (call.definition ? call.definition : call.run)(plain, in, expected);
            call.run(simd, in, actual);
            end_mmx(simd);
            EXPECT_TRUE(actual == expected) << call.name << (mpeg2 ? ", MPEG-2" : ", MPEG-1");
        }
    });
}

// The streams depend on every rounding, so none may change unnoticed or differ between systems.
TEST(plain_transforms, keep_their_exact_results)
{
    const auto checksum = [](block_transform transform) {
        std::minstd_rand random;
        uint32_t sum = 0;
        for (int n = 0; n < 500; ++n) {
            block values;
            for (int16_t& value : values)
                value = static_cast<int16_t>(random() % 401 - 200);
            transform(values);
            for (const int value : values)
                sum = 31 * sum + value;
        }
        return sum;
    };
    const kernel_table plain = kernels_of_level(simd_level::plain, true);
    EXPECT_EQ(checksum(plain.forward_dct), 0x50fe7a68U);
    EXPECT_EQ(checksum(plain.inverse_dct), 0xe89af3aeU);
}

// Below the limit the result is the whole distortion; otherwise it lies between the two.
template <class Measure>
void expect_early_stop_contract(const char* name, sad_args args, int fraction, Measure measure)
{
    const int whole = measure(args);
    for (const int limit : {0, 1, whole * fraction / 256, whole - 1, whole, whole + 1, whole + 4}) {
        args.limit = limit;
        const int result = measure(args);
        if (whole < limit)
            EXPECT_EQ(result, whole) << name << " with limit " << limit;
        else
            EXPECT_TRUE(result >= limit && result <= whole)
                << name << ": " << result << " of " << whole << " with limit " << limit;
    }
}

class all_members : public simd_members {};

TEST_P(all_members, stop_early_only_at_the_limit)
{
    const kernel_table k = kernels_of_level(GetParam(), true);
    for_many_inputs(300, [&](const kernel_input& in, bool /*mpeg2*/) {
        const auto check = [&](const char* name, int rows, auto member, auto candidate) {
            expect_early_stop_contract(name, in.args(rows), in.value, [&](const sad_args& args) {
                const int result = member(candidate, args);
                end_mmx(k);
                return result;
            });
        };
        check("sad_16x8", 8, k.sad_16x8, in.reference());
        check("sad_16x16", 16, k.sad_16x16, in.reference());
        check("sad_16x8_fast", 8, k.sad_16x8_fast, in.reference());
        check("sad_16x16_fast", 16, k.sad_16x16_fast, in.reference());
        check("sad_halfpel", in.rows, k.sad_halfpel, in.position());
    });
}

std::string level_name(const testing::TestParamInfo<simd_level>& info)
{
    return std::string(name_of(info.param));
}

INSTANTIATE_TEST_SUITE_P(level, simd_members,
                         testing::ValuesIn(runnable_levels().begin() + 1, runnable_levels().end()),
                         level_name);
INSTANTIATE_TEST_SUITE_P(level, all_members,
                         testing::ValuesIn(runnable_levels().begin(), runnable_levels().end()),
                         level_name);

} // namespace
} // namespace tarvex::test

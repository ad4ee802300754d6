/*
 * Runs the steps that plan and repair picture sizes on small windows whose results can be worked
 * out by hand. window_of turns a string of picture types into a window with fixed weights and
 * sizes per type, the step under test changes that window in place, and bits_of reads the sizes
 * back. The last test replays the buffer over a longer run of pictures.
 */
#include "ratecontrol/bit_window.h"
#include "ratecontrol/second_pass.h"

#include <gmock/gmock.h>

#include <vector>

namespace tarvex {
namespace {

using testing::ElementsAre;

// Sizes are given in the order I, P, B. `types` must not be empty, because the fullness goes into
// the first picture.
std::vector<window_picture> window_of(std::string_view types, const per_type<int64_t>& bits,
                                      int64_t fullness = 0)
{
    std::vector<window_picture> window;
    for (const char letter : types) {
        const pic_type type = letter == 'I'   ? pic_type::i
                              : letter == 'P' ? pic_type::p
                                              : pic_type::b;
        window.push_back({.type = type,
                          .weight = per_type<double>{300, 120, 60}[type],
                          .planned_bits = bits[type]});
    }
    window[0].vbv_before = fullness;
    return window;
}

std::vector<int64_t> bits_of(bit_window window)
{
    std::vector<int64_t> bits;
    for (const window_picture& picture : window)
        bits.push_back(picture.planned_bits);
    return bits;
}

TEST(bit_window, shares_the_whole_budget_so_that_references_are_finer)
{
    constexpr int mbs = 1620;
    per_type<rc_type_model> models;
    auto window = window_of("IBBPBBPBBPBB", {});
    allocate_window_bits(window, 2'000'000, models, mbs);

    int64_t total = 0;
    per_type<double> q;
    for (const window_picture& picture : window) {
        total += picture.planned_bits;
        // Later pictures of a type overwrite earlier ones, so the last of each type is compared.
        q[picture.type] = quant_model(double(picture.planned_bits) / mbs, picture.weight, mbs);
    }
    // Allows one bit of rounding for each of the twelve pictures.
    EXPECT_NEAR(double(total), 2'000'000, 12);
    EXPECT_LT(q.i, q.p);
    EXPECT_LT(q.p, q.b);
}

TEST(bit_window, what_is_over_the_cap_goes_to_the_others)
{
    auto window = window_of("IPB", {1400, 900, 100});
    cap_pictures(window, 1000);
    EXPECT_THAT(bits_of(window), ElementsAre(1000, 1000, 300));
}

TEST(bit_window, an_underflow_is_paid_by_b_pictures_first)
{
    const auto repaired = [](int64_t fullness) {
        auto window = window_of("IBBP", {1000, 400, 200}, fullness);
        EXPECT_TRUE(repair_underflow(window, {100, 5000}));
        return bits_of(window);
    };
    // The window wants 1800 bits, and 1500 plus three refills of 100 is just enough. At 1400 the
    // missing 100 comes from the two B pictures, 50 each; at 1241 P pays too, and at 900 even I.
    EXPECT_THAT(repaired(1500), ElementsAre(1000, 200, 200, 400));
    EXPECT_THAT(repaired(1400), ElementsAre(1000, 150, 150, 400));
    EXPECT_THAT(repaired(1241), ElementsAre(1000, 121, 121, 301));
    EXPECT_LT(repaired(900)[0], 1000);

    // The buffer is below zero before the first picture, which no smaller size can mend.
    auto window = window_of("P", {0, 400, 0}, -1);
    EXPECT_FALSE(repair_underflow(window, {100, 5000}));
}

TEST(bit_window, what_would_overflow_is_spent)
{
    auto window = window_of("PBB", {0, 100, 50}, 3100);
    repair_overflow(window, {200, 3200});
    // Each picture grows by 132. The fullness then goes 3100, 3068, 3086, 3104, where the planned
    // sizes would have taken it to 3350 and on to 3500, past the ceiling of 3200.
    EXPECT_THAT(bits_of(window), ElementsAre(232, 182, 182));
}

TEST(redistribute_sizes, a_draining_run_ends_at_an_eighth)
{
    constexpr buffer_outlook buffer{1000, 8000};
    std::vector<planned_size> sizes(100, {pic_type::p, 500, 0, false});
    // Twenty pictures of 2000 against a refill of 1000 would drain 20,000 bits from a buffer of
    // 8000.
    std::fill_n(sizes.begin() + 40, 20, planned_size{pic_type::p, 2000, 0, false});
    redistribute_sizes(sizes, buffer.ceiling, buffer);

    int64_t total = 0, fullness = buffer.ceiling, least = fullness;
    for (const planned_size& size : sizes) {
        total += size.bits;
        // The low point comes right after a picture is taken out, before the refill. An eighth of
        // 8000 is 1000.
        least = std::min(least, fullness - size.bits);
        fullness = std::min(fullness - size.bits + buffer.refill, buffer.ceiling);
    }
    EXPECT_NEAR(double(total), 80'000, 100);
    EXPECT_NEAR(double(least), 1000, 400);
}

} // namespace
} // namespace tarvex

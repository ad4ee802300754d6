/*
 * Maps the settings' search method byte to a driver, its block searcher and its tuning values. The
 * table is indexed by method number, so the order of its rows is part of the meaning of the
 * settings.
 */
#include "motion/methods.h"

#include "motion/block_search.h"

#include <array>

namespace tarvex {
namespace {

constexpr std::array<search_method, 18> methods{{
    {mb_motion_search_m0, nullptr, 64, sampling::all},
    {mb_motion_search_m0, nullptr, 64},
    {mb_motion_search_m2, &block_search_m2, 64, sampling::one_direction},
    {mb_motion_search_m2, &block_search_m2, 64},
    {mb_motion_search_m4, &block_search_m2, 64},
    {mb_motion_search_m4, &block_search_m5, 64},
    {mb_motion_search_m6, &block_search_m5, 64},
    {mb_motion_search_m6, &block_search_m7, 64},
    {mb_motion_search_m6, &block_search_m8, 64},
    {mb_motion_search_m6, &block_search_m9, 8},
    {mb_motion_search_m6, &block_search_m10, 8},
    {mb_motion_search_m6, &block_search_m10, 8},
    {mb_motion_search_m6, &block_search_m12, 8},
    {mb_motion_search_m6, &block_search_m12, 8},
    {mb_motion_search_m6, &block_search_m14, 8},
    {mb_motion_search_m6, &block_search_m14, 8},
    {mb_motion_search_m6, &block_search_m16, 64},
    {mb_motion_search_m17, nullptr, 64},
}};

constexpr size_t method_number_mask = 31;
constexpr size_t method_of_higher_numbers = 16;

} // namespace

bool search_method::uses_prefilter() const
{
    // Rows without a block searcher hold null, hence the first test.
    return me_block_search && me_block_search->pretest != mean_test::none;
}

const search_method& method_of(int search_method_byte)
{
    // The lowest bit is the half-pel flag and is dropped. Byte 37 gives number 18, which is past
    // the table and so selects row 16; row 17 is reached by bytes 34 and 35.
    const size_t number = static_cast<size_t>(search_method_byte >> 1) & method_number_mask;
    return methods[number < methods.size() ? number : method_of_higher_numbers];
}

} // namespace tarvex

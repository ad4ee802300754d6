/*
 * Instantiates the shared SIMD templates for 64-bit MMX vectors, as a half-pel set and as table
 * members, and clears the MMX state.
 */
#include "kernels/levels.h"
#include "kernels/simd/install.h"
#include "kernels/simd/vec64.h"

namespace tarvex {
namespace {

using vec = simd::vec64<simd_level::mmx>;

} // namespace

constexpr halfpel_kernel_set halfpel_set_mmx = simd::make_halfpel_set<vec>(halfpel_slots);

void install_mmx(kernel_table& table, bool mpeg2)
{
    simd::install_word_members<vec>(table, mpeg2);
    simd::install_byte_members<vec>(table);
}

void clear_mmx_state()
{
    _mm_empty();
}

} // namespace tarvex

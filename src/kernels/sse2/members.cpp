#include "kernels/levels.h"
#include "kernels/simd/install.h"
#include "kernels/simd/vec128.h"

namespace tarvex {
namespace {

using vec = simd::vec128<simd_level::sse2>;

} // namespace

constexpr halfpel_kernel_set halfpel_set_sse2 = simd::make_halfpel_set<vec>(halfpel_slots);

// Replaces every 64-bit member, so that this level has no MMX state to clear.
void install_sse2(kernel_table& table, bool mpeg2)
{
    simd::install_word_members<vec>(table, mpeg2);
    simd::install_byte_members<vec>(table);
}

} // namespace tarvex

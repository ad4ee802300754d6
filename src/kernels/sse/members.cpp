/*
 * Builds the byte-wise kernels on 64-bit SSE vectors: a constant half-pel set and the members
 * `install_sse` puts into a table.
 */
#include "kernels/levels.h"
#include "kernels/simd/install.h"
#include "kernels/simd/vec64.h"

namespace tarvex {
namespace {

using vec = simd::vec64<simd_level::sse>;

} // namespace

constexpr halfpel_kernel_set halfpel_set_sse = simd::make_halfpel_set<vec>(halfpel_slots);

void install_sse(kernel_table& table)
{
    simd::install_byte_members<vec>(table);
}

} // namespace tarvex

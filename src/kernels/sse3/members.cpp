#include "kernels/levels.h"
#include "kernels/simd/install.h"
#include "kernels/simd/vec128.h"

namespace tarvex {
namespace {

using vec = simd::vec128<simd_level::sse3>;

} // namespace

// All that SSE3 offers here is an unaligned load that is quicker across cache lines.
void install_sse3(kernel_table& table)
{
    table.halfpel_planes = simd::halfpel_planes<vec>;
    table.sad_16x8 = simd::sad_16xn<vec, 8>;
    table.sad_16x16 = simd::sad_16xn<vec, 16>;
}

} // namespace tarvex

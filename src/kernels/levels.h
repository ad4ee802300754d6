// What each processor level puts into the kernel table, over what the levels below it left there.
#pragma once

#include "kernels/kernel_table.h"

namespace tarvex {

namespace plain {
void install_blocks(kernel_table& table);
void install_transforms(kernel_table& table);
void install_quantisers(kernel_table& table, bool mpeg2);
void install_distortions(kernel_table& table);
} // namespace plain

// Each is compiled for its level, and so may be called only where that level runs.
void install_mmx(kernel_table& table, bool mpeg2);
void install_sse(kernel_table& table);
void install_sse2(kernel_table& table, bool mpeg2);
void install_sse3(kernel_table& table);

} // namespace tarvex

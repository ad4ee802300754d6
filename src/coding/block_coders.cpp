#include "coding/block_coders.h"

#include "coding/code_lookup.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace tarvex {
namespace {

enum class syntax { mpeg1, mpeg2 };

constexpr int max_dc_size = 11;
constexpr std::array<code_lookup<0, max_dc_size>, 2> dc_size_codes{
    {{vlc::dct_dc_size_luminance}, {vlc::dct_dc_size_chrominance}}};

// A code with its sign, in one word.
struct signed_code {
    uint32_t length : 8;
    uint32_t bits : 24;
};

// By level and run, so that the common small levels share a few cache lines. Whatever needs an
// escape has the length 0, the whole of the last row included.
constexpr unsigned escape_row = 2 * vlc::max_coded_level + 1;
using coefficient_lookup = std::array<std::array<signed_code, 64>, escape_row + 1>;

constexpr unsigned row_of(int level)
{
    return std::min<unsigned>(level + vlc::max_coded_level, escape_row);
}

template <int Table>
constexpr coefficient_lookup coefficient_codes = [] {
    coefficient_lookup codes{};
    for (const vlc::coefficient_entry& entry : vlc::dct_coefficients) {
        for (const int level : {int{entry.level}, -entry.level}) {
            const bit_field field = field_of(entry.code[Table]) + sign_of(level);
            codes[row_of(level)][entry.run] = {static_cast<uint8_t>(field.length), field.bits};
        }
    }
    return codes;
}();

template <syntax Syntax>
bit_field escape(int run, int level)
{
    const bit_field head = field_of(vlc::coefficient_escape) + low_bits(run, 6);
    if constexpr (Syntax == syntax::mpeg2)
        return head + low_bits(level, 12);
    if (std::abs(level) < 128)
        return head + low_bits(level, 8);
    return head + low_bits(level < 0 ? 0x80 : 0, 8) + low_bits(level, 8);
}

// Writes the levels at the scan positions in `mask` and ends the block. `next` is the first
// position that has not been written.
template <syntax Syntax, int Table>
[[gnu::always_inline]] inline void put_levels(bit_packer& bits, const block& levels, bool alternate,
                                              uint64_t mask, unsigned next)
{
    const scan_order& order = alternate ? alternate_order : zigzag_order;
    for (; mask != 0; mask &= mask - 1) {
        const unsigned position = std::countr_zero(mask);
        const unsigned run = position - next;
        next = position + 1;

        const int level = levels[order[position]];
        const signed_code code = coefficient_codes<Table>[row_of(level)][run];
        if (code.length != 0) [[likely]]
            bits.put({code.bits, static_cast<int>(code.length)});
        else
            bits.put(escape<Syntax>(static_cast<int>(run), level));
    }
    bits.put(field_of(vlc::end_of_block[Table]));
}

template <syntax Syntax, int Table>
void put_intra_block(bit_packer& out, block_scan scan, const block& levels, int dc_difference,
                     bool chroma_block)
{
    const uint64_t ac_mask = scan.mask(levels, scan.alternate) & ~uint64_t{1};
    const auto size = static_cast<int>(std::bit_width<unsigned>(std::abs(dc_difference)));

    bit_packer bits = out;
    bits.put(dc_size_codes[chroma_block][size] +
             low_bits(dc_difference - (dc_difference < 0), size));
    put_levels<Syntax, Table>(bits, levels, scan.alternate, ac_mask, 1);
    out = bits;
}

template <syntax Syntax>
void put_non_intra_block(bit_packer& out, block_scan scan, const block& levels)
{
    const uint64_t mask = scan.mask(levels, scan.alternate);

    // An opening level of 1 has a shorter code. It is too common and too erratic to branch on.
    const unsigned opens_with_one = std::abs(levels[0]) == 1;
    const bit_field opening = field_of(vlc::first_coefficient_one) + sign_of(levels[0]);

    bit_packer bits = out;
    bits.put({opening.bits * opens_with_one, static_cast<int>(opening.length * opens_with_one)});
    put_levels<Syntax, 0>(bits, levels, scan.alternate, mask - opens_with_one, opens_with_one);
    out = bits;
}

} // namespace

block_coders select_block_coders(const kernel_table& kernels, bool mpeg2, const picture_params& pic)
{
    const block_scan scan{kernels.scan_mask, pic.alternate_scan};
    if (!mpeg2)
        return {scan, put_intra_block<syntax::mpeg1, 0>, put_non_intra_block<syntax::mpeg1>};
    return {scan,
            pic.intra_vlc_format ? put_intra_block<syntax::mpeg2, 1>
                                 : put_intra_block<syntax::mpeg2, 0>,
            put_non_intra_block<syntax::mpeg2>};
}

} // namespace tarvex

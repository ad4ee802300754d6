/*
 * Turns the codes of one block into dequantised coefficients in row order. An intra block first
 * gets its DC value from the predictor of its plane; the rest of it, and the whole of a non-intra
 * block, goes through `read_coefficients`. The template flags settle the MPEG-1 and MPEG-2
 * differences at compile time. The output must arrive cleared, because only coded positions are
 * written.
 */
#include "decoder/blocks.h"

#include "decoder/vlc_lookup.h"

#include <algorithm>
#include <cstdlib>

namespace tarvex {
namespace {

constexpr int last_position = 63;
constexpr int min_coefficient = -2048;
constexpr int max_coefficient = 2047;

constexpr vlc_lookup<9> luma_dc_size_lookup(vlc::dct_dc_size_luminance);
constexpr vlc_lookup<10> chroma_dc_size_lookup(vlc::dct_dc_size_chrominance);
constexpr std::array coefficient_lookups{coefficient_lookup(0), coefficient_lookup(1)};

int read_dc_difference(bit_reader& in, int plane)
{
    // Every bit pattern begins with a code of these tables.
    const int size = plane == 0 ? luma_dc_size_lookup.read(in) : chroma_dc_size_lookup.read(in);
    if (size == 0)
        return 0;
    const int bits = in.get_bits(size);
    // A leading 1 means a positive difference. With size 3, the bits 101 give 5, while 010 gives 2
    // - 8 + 1 = -5.
    return bits >> (size - 1) ? bits : bits - (1 << size) + 1;
}

// MPEG-2 forbids the levels 0 and -2048.
template <bool Mpeg2>
std::optional<int> read_escaped_level(bit_reader& in)
{
    if constexpr (Mpeg2) {
        const int bits = in.get_bits(12);
        // The mask drops the sign bit, so one test catches both 0x000 and 0x800.
        if ((bits & 0x7ff) == 0)
            return std::nullopt;
        return bits > max_coefficient ? bits - 4096 : bits;
    } else {
        const int first = in.get_bits(8);
        // One byte holds the levels from -127 to 127. The values 0 and 128 announce a second byte
        // for larger ones: 0 then 200 is 200, 128 then 100 is -156.
        if (first == 0)
            return in.get_bits(8);
        if (first == 128)
            return in.get_bits(8) - 256;
        return static_cast<int8_t>(first);
    }
}

template <bool Mpeg2, bool Intra>
int dequantise(int level, int weight, int mquant)
{
    // Working on the magnitude makes the shift round towards zero for both signs. A non-intra
    // level of 3 with mquant 8 and weight 16 gives 7 * 8 * 16 >> 5 = 28. MPEG-1 then moves even
    // results one towards zero, here to 27.
    int magnitude = ((2 * std::abs(level) + (Intra ? 0 : 1)) * mquant * weight) >> 5;
    if (!Mpeg2 && magnitude != 0)
        magnitude = (magnitude - 1) | 1;
    return std::clamp(level < 0 ? -magnitude : magnitude, min_coefficient, max_coefficient);
}

// Everything behind the DC coefficient of an intra block, or the whole of another block.
template <bool Mpeg2, bool Intra>
bool read_coefficients(bit_reader& stream, const block_context& context, const quant_matrix& matrix,
                       block& out)
{
    const picture_header& picture = context.picture;
    const scan_order& scan = picture.alternate_scan ? alternate_order : zigzag_order;
    const coefficient_lookup& codes = coefficient_lookups[Intra && picture.intra_vlc_format];
    const int mquant = context.mquant;
    bit_reader in = stream; // a copy that can live in registers

    int position = Intra ? 1 : 0;
    // Takes in the DC value that an intra block already has. Only the parity of the final sum
    // counts: in MPEG-2 an even one flips the lowest bit of the last coefficient.
    int sum = out[0];
    const auto store = [&](int level) {
        // `position` only grows, so no coefficient is written twice and `sum` stays exact.
        const int index = scan[position++];
        const int value = dequantise<Mpeg2, Intra>(level, matrix[index], mquant);
        out[index] = static_cast<int16_t>(value);
        sum += value;
    };

    // A block is never empty, so its first code can use the bits of end_of_block.
    if (!Intra && in.show_bits(1))
        store(in.get_bits(2) & 1 ? -1 : 1);

    for (;;) {
        const uint32_t window = in.window();
        const coefficient_code code = codes.find(window);
        int level = code.level;
        if (code.kind == coefficient_kind::run_level) [[likely]] {
            position += code.run;
            // The sign bit follows the code and is still in the same window, so both are flushed
            // together.
            if ((window << code.length) >> 31)
                level = -level;
            in.flush_bits(code.length + 1);
        } else if (code.kind == coefficient_kind::end_of_block) {
            in.flush_bits(code.length);
            break;
        } else if (code.kind == coefficient_kind::escape) {
            in.flush_bits(code.length);
            position += in.get_bits(6);
            const std::optional<int> escaped = read_escaped_level<Mpeg2>(in);
            if (!escaped)
                return false;
            level = *escaped;
        } else {
            return false;
        }
        // Must come before `store`, which indexes the scan table with `position`. After
        // coefficient 63 only end_of_block is accepted.
        if (position > last_position)
            return false;
        store(level);
    }

    // Mismatch control.
    if (Mpeg2 && sum % 2 == 0)
        out[last_position] ^= 1;
    // The caller's reader moves only on success; after an error it still stands where the
    // coefficients began.
    stream = in;
    return true;
}

} // namespace

template <bool Mpeg2>
bool decode_intra_block(bit_reader& in, const block_context& context, int index,
                        dc_predictors& dc_pred, block& out)
{
    const int plane = plane_of_block(index);
    dc_pred[plane] = static_cast<int16_t>(dc_pred[plane] + read_dc_difference(in, plane));
    out[0] = static_cast<int16_t>(dc_pred[plane] * (8 >> context.picture.intra_dc_precision));
    // D pictures carry nothing but DC values, so no end_of_block is read either.
    if (context.picture.is(pic_type::d))
        return true;

    const quant_matrices& matrices = context.matrices;
    return read_coefficients<Mpeg2, true>(
        in, context, Mpeg2 && plane > 0 ? matrices.chroma_intra : matrices.intra, out);
}

template <bool Mpeg2>
bool decode_non_intra_block(bit_reader& in, const block_context& context, int index, block& out)
{
    const quant_matrices& matrices = context.matrices;
    return read_coefficients<Mpeg2, false>(
        in, context, Mpeg2 && index >= luma_blocks ? matrices.chroma_non_intra : matrices.non_intra,
        out);
}

// The header only declares the templates, so the variants that other sources link against are
// instantiated here.
template bool decode_intra_block<false>(bit_reader&, const block_context&, int, dc_predictors&,
                                        block&);
template bool decode_intra_block<true>(bit_reader&, const block_context&, int, dc_predictors&,
                                       block&);
template bool decode_non_intra_block<false>(bit_reader&, const block_context&, int, block&);
template bool decode_non_intra_block<true>(bit_reader&, const block_context&, int, block&);

} // namespace tarvex

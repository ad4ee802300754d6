/*
 * Codes a band of macroblock rows into the band's own stream: `encode_slices` picks the instance
 * for the chroma format, and `code_rows` walks the rows with one `slice_coder` and one
 * `slice_writer`. Outside a `modes_only` pass, a macroblock's record is prepared, its quantiser
 * settled, its pixels transformed and quantised, the result written, and the picture reconstructed
 * if the pass asks for it. The writer's predictors and the quantiser remembered from the row above
 * carry over between macroblocks, so raster order is essential. A stream that cannot grow ends the
 * band at once with false.
 */
#include "coding/slice_coder.h"

#include "coding/macroblock_pixels.h"
#include "coding/slice_writer.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace tarvex {
namespace {

// Slices without coefficients still have to name a quantiser.
constexpr int idle_mquant = 8;

int magnitude_sum(const block& levels)
{
    int sum = 0;
    for (const int16_t level : levels)
        sum += std::abs(level);
    return sum;
}

// Leaves the first `kept` levels of each block in scan order, and returns the coded block pattern
// that is left of `pattern`; that of an intra macroblock is 0, and keeps its DC.
int16_t keep_lowest(std::span<block> levels, const scan_order& scan, int kept, bool intra,
                    int16_t pattern)
{
    for (size_t index = 0; index < levels.size(); ++index) {
        block& levels_of_block = levels[index];
        bool coded = false;
        for (int position = 0; position < 64; ++position) {
            int16_t& level = levels_of_block[scan[position]];
            // An intra block keeps its DC even with `kept` at 0, since the writer codes a DC for
            // each intra block.
            if (position >= std::max(kept, intra ? 1 : 0))
                level = 0;
            coded = coded || level != 0;
        }
        // The first block owns the highest bit: with 6 blocks, index 0 clears bit 5 and index 5
        // clears bit 0.
        if (!intra && !coded)
            pattern = static_cast<int16_t>(pattern & ~(1 << (levels.size() - 1 - index)));
    }
    return pattern;
}

// A rough count of what the luma blocks will cost either way, with a bias towards intra.
bool intra_is_cheaper(const block* inter, const block* intra, int dc_predictor)
{
    int inter_cost = 0;
    int intra_cost = 0;
    for (int index = 0; index < luma_blocks; ++index) {
        const int dc = intra[index][0];
        inter_cost += magnitude_sum(inter[index]);
        // The DC counts by the bits of its difference, not by its size: 5 away from the predictor
        // adds 3. Each block's DC then predicts the next, as in the writer.
        intra_cost += magnitude_sum(intra[index]) - std::abs(dc) +
                      static_cast<int>(std::bit_width<unsigned>(std::abs(dc - dc_predictor)));
        dc_predictor = dc;
    }
    // At an inter cost of 80, an intra cost of 99 still wins (400 > 396), and 100 does not.
    return 5 * inter_cost > 4 * intra_cost;
}

template <chroma Format>
class slice_coder {
public:
    slice_coder(const coding_pass& pass, slice_writer& writer)
        : pass_(pass), seq_(pass.seq), pic_(pass.job.pic), writer_(writer)
    {
    }

    bool code_row(int row, bool is_last)
    {
        for (int column = 0; column < seq_.mb_columns; ++column) {
            // Fetches the same column one row down. The band's last row has no next row of its own
            // to fetch.
            if (!is_last)
                prefetch((row + 1) * seq_.mb_columns + column);
            const bool written = pass_.kind == pass_kind::modes_only ? put_skipped_mb(column, row)
                                                                     : code_macroblock(column, row);
            // Comes before the check, so that a failed macroblock passes through it too.
            end_mmx(pass_.kernels);
            if (!written)
                return false;
        }
        return true;
    }

private:
    using pixels = macroblock_pixels<Format>;
    using block_set = std::array<block, pixels::blocks>;

    [[gnu::always_inline]] void prefetch(int index) const
    {
        const picture_ref& picture = pass_.job.pictures.cur_pic;
        prefetch_share(picture.source, index, pixels::blocks);
        if (pass_.reconstruct)
            prefetch_share(picture.recon, index, pixels::blocks);
    }

    bool code_macroblock(int column, int row)
    {
        const pixels mb_pixels(seq_, pass_.kernels, pass_.job.pictures, column, row);
        mb_info& mb = prepare_record(row * seq_.mb_columns + column);
        // The saved record keeps the quantiser from before this step, so a later pass does not
        // smooth a value twice.
        mb.mquant = static_cast<int16_t>(smoothed(mb.mquant, column));

        block* levels = levels_.data();
        mb.coded_block_pattern = quantise(levels, mb_pixels, mb, mb.is_intra());
        if (pass_.intra_redecision && !mb.is_intra()) {
            // Goes to a buffer of its own, so that the inter levels survive if they win.
            quantise(intra_candidate_.data(), mb_pixels, mb, true);
            if (intra_is_cheaper(levels, intra_candidate_.data(), writer_.luma_dc_predictor())) {
                levels = intra_candidate_.data();
                // The pattern is still the inter one here; `put_macroblock` replaces it for an
                // intra type.
                mb.macroblock_type = mb_type::intra;
                for (auto& vectors : mb.mv)
                    std::ranges::fill(vectors, motion_vector{});
            }
        }

        if (!writer_.put_macroblock(mb, column, row, levels))
            return false;
        // Follows the writer, which may have changed the type, pattern or vectors: the
        // reconstruction has to use what was written.
        if (pass_.reconstruct)
            mb_pixels.reconstruct(levels, mb, pic_.matrices);
        return true;
    }

    bool put_skipped_mb(int column, int row)
    {
        mb_info& mb = pass_.job.mbs[row * seq_.mb_columns + column];
        // With one quantiser throughout, no macroblock after the slice header has to carry a
        // change.
        mb.mquant = idle_mquant;
        mb.coded_block_pattern = 0;
        if (pass_.reconstruct)
            pixels(seq_, pass_.kernels, pass_.job.pictures, column, row).copy_prediction();
        // Null levels require a record that is not intra, as the writer reads the DC of each intra
        // block.
        return writer_.put_macroblock(mb, column, row, nullptr);
    }

    // The result refers to the job's own record, which the writer goes on to change. The saved
    // copy lets a `requantised` pass begin again from the modes before those changes.
    mb_info& prepare_record(int index) const
    {
        mb_info& mb = pass_.job.mbs[index];
        if (pass_.kind == pass_kind::rate_controlled) {
            // A picture that was decoded may bring a choice that this one cannot express.
            if (pic_.frame_pred_frame_dct)
                mb.dct_type = 0;
            const int mquant = compute_mquant_mt(pass_.rc, mb, writer_.prev_mquant());
            pass_.saved_mbs[index] = mb;
            pass_.saved_mbs[index].mquant = mb.mquant = static_cast<int16_t>(mquant);
        } else {
            mb = pass_.saved_mbs[index];
        }
        return mb;
    }

    // The sharp edge of a black border looks busy and would be quantised coarsely, so the outer
    // columns meet a finer neighbour half way.
    int smoothed(int mquant, int column)
    {
        // A neighbour of 0 means that none is known, and a coarser one is ignored. With 20 here
        // and 10 beside it, 15 goes to `representable_scale`.
        const auto lean_towards = [&](int neighbour) {
            if (neighbour != 0 && neighbour < mquant)
                mquant = representable_scale((mquant + neighbour) / 2, pic_.q_scale_type);
        };
        // This row's second column is not coded yet, so that of the row above stands in for it.
        if (column == 0)
            lean_towards(second_column_mquant_);
        if (column == seq_.mb_columns - 1)
            lean_towards(writer_.prev_mquant());
        if (column == 1)
            second_column_mquant_ = mquant;
        return mquant;
    }

    // The result is the coded block pattern of a predicted macroblock.
    int16_t quantise(block* levels, const pixels& mb_pixels, const mb_info& mb, bool intra) const
    {
        // `levels` receives the transformed pixels and is then quantised in place, so each call
        // has to start from the pixels again.
        mb_pixels.fetch_transformed(levels, intra, mb.dct_type);
        const quant_row& factors = pass_.job.quant.row(mb.mquant, pic_.q_scale_type);
        const auto pattern = static_cast<int16_t>(
            pass_.kernels.quantize_mb(levels, pixels::blocks, factors, intra, seq_.dc_precision));
        if (pass_.coefficients >= all_coefficients)
            return pattern;
        return keep_lowest(std::span(levels, pixels::blocks),
                           pic_.alternate_scan ? alternate_order : zigzag_order, pass_.coefficients,
                           intra, pattern);
    }

    alignas(cache_line) block_set levels_;
    block_set intra_candidate_;
    const coding_pass& pass_;
    const sequence_params& seq_;
    const picture_params& pic_;
    slice_writer& writer_;
    int second_column_mquant_ = 0; // in the row above; 0 in the band's first
};

template <chroma Format>
bool code_rows(const coding_pass& pass, slice_writer& writer, int first_row, int end_row)
{
    // One coder serves the whole band, which is how the second column's quantiser reaches the next
    // row.
    slice_coder<Format> coder(pass, writer);
    for (int row = first_row; row < end_row; ++row) {
        if (!coder.code_row(row, row == end_row - 1))
            return false;
    }
    return true;
}

} // namespace

bool encode_slices(const coding_pass& pass, slice_thread& band, int first_row, int end_row)
{
    const chroma format = pass.seq.chroma_format;
    const auto code = format == chroma::yuv420   ? code_rows<chroma::yuv420>
                      : format == chroma::yuv422 ? code_rows<chroma::yuv422>
                                                 : code_rows<chroma::yuv444>;

    slice_writer writer(pass.seq, pass.job.pic, pass.kernels, band.stream);
    // On failure nothing is committed, and `last_slice_byte` keeps its former value.
    if (!code(pass, writer, first_row, end_row))
        return false;
    band.last_slice_byte = writer.finish();
    return true;
}

} // namespace tarvex

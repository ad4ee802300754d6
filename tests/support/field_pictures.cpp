/*
 * Writes a small MPEG-2 stream bit by bit, with each frame as two intra field pictures.
 * intra_field_stream puts one sequence header in front, then a GOP header and two fields for each
 * frame, and the end code last. Each block is reduced to its mean, which is coded as a DC
 * difference from the block before it in the same component. All of it goes through one
 * field_writer, whose buffer is sized beforehand.
 */
#include "support/field_pictures.h"

#include "bitstream/bit_packer.h"
#include "bitstream/vlc_tables.h"
#include "core/syntax.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <span>

namespace tarvex::test {
namespace {

constexpr int dc_predictor_reset = 128; // at 8 bits of intra DC precision
constexpr int quantiser_code = 8;       // the DC of an intra block does not depend on it
// Indexed by frame_rate_code and rounded up to whole frames for the time code, so 23.976 counts as
// 24. Entry 0 only fills the place of a code that stands for no rate; put_gop_header divides by
// the value, so the code must be 1 to 8.
constexpr int nominal_rates[] = {0, 24, 24, 25, 30, 30, 50, 60, 60};

class field_writer {
public:
    // The packer writes through a bare pointer and the buffer does not grow, so `room` must cover
    // the whole stream. `bytes_` is declared first, so that it exists when `out_` takes its
    // address.
    explicit field_writer(size_t room) : bytes_(room + bit_packer::overhang), out_(bytes_.data()) {}

    void put(int value, int count) { out_.put(low_bits(value, count)); }
    void put(vlc::code code) { out_.put({code.bits, code.length}); }
    // The value must be in the table, as the result of the search is used unchecked.
    void put(std::span<const vlc::entry> table, int value)
    {
        put(std::ranges::find(table, value, &vlc::entry::value)->code);
    }
    void put_start_code(uint32_t code)
    {
        out_.align();
        put(static_cast<int>(code >> 16), 16);
        put(static_cast<int>(code & 0xffff), 16);
    }

    // Gives the buffer away, so nothing can be written afterwards.
    std::vector<uint8_t> finish()
    {
        out_.align();
        bytes_.resize(static_cast<size_t>(out_.position() - bytes_.data()));
        return std::move(bytes_);
    }

private:
    std::vector<uint8_t> bytes_;
    bit_packer out_;
};

void put_sequence_header(field_writer& out, const picture& frame, int frame_rate_code)
{
    constexpr int aspect_4_3 = 2;
    out.put_start_code(start_code::sequence_header);
    out.put(frame.width, 12);
    out.put(frame.height, 12);
    out.put(aspect_4_3, 4);
    out.put(frame_rate_code, 4);
    // Counted in units of 400 bit/s: 15000 * 400 = 6,000,000.
    out.put(15000, 18); // 6 Mbit/s
    out.put(1, 1);
    out.put(112, 10);
    out.put(0, 3); // not constrained, and the default matrices

    constexpr int main_profile_at_main_level = 0x48;
    out.put_start_code(start_code::extension);
    out.put(static_cast<int>(extension_id::sequence), 4);
    out.put(main_profile_at_main_level, 8);
    out.put(0, 1); // interlaced
    out.put(static_cast<int>(chroma::yuv420), 2);
    out.put(0, 16); // no larger sizes or rates
    out.put(1, 1);
    out.put(0, 16);
}

void put_gop_header(field_writer& out, int frame, int rate)
{
    // At rate 24, frame 1500 is 62 whole seconds and 12 frames, written as 0:01:02 and picture 12.
    const int seconds = frame / rate;
    out.put_start_code(start_code::group);
    out.put(0, 1); // drop_frame_flag
    out.put(seconds / 3600, 5);
    out.put(seconds / 60 % 60, 6);
    out.put(1, 1);
    out.put(seconds % 60, 6);
    out.put(frame % rate, 6);
    out.put(1, 1); // closed_gop
    out.put(0, 1);
}

int block_mean(const plane_desc& plane, int parity, int x, int y)
{
    int sum = 0;
    for (int row = 0; row < 8; ++row) {
        const uint8_t* line = plane.row(2 * (y + row) + parity) + x;
        for (int column = 0; column < 8; ++column)
            sum += line[column];
    }
    return (sum + 32) / 64;
}

void put_intra_dc(field_writer& out, std::span<const vlc::entry> sizes, int& predictor, int dc)
{
    const int difference = dc - predictor;
    predictor = dc;
    const int size = std::bit_width(static_cast<unsigned>(std::abs(difference)));
    out.put(sizes, size);
    // A negative difference is sent with an offset that makes its top bit 0. From 128 to 123 the
    // difference is -5, the size 3 and the bits -5 + 7 = 2, or 010; +5 would be 101. No difference
    // needs no bits beyond the size.
    if (size > 0)
        out.put(difference > 0 ? difference : difference + (1 << size) - 1, size);
    out.put(vlc::end_of_block[0]);
}

void put_field(field_writer& out, const picture& frame, pic_structure structure, bool skip_one)
{
    out.put_start_code(start_code::picture);
    // Each frame has a GOP to itself and its two fields share a number, so 0 fits every picture.
    out.put(0, 10); // temporal_reference
    out.put(static_cast<int>(pic_type::i), 3);
    out.put(0xffff, 16);
    out.put(0, 1);

    out.put_start_code(start_code::extension);
    out.put(static_cast<int>(extension_id::picture_coding), 4);
    out.put(0xffff, 16); // no f_codes
    out.put(0, 2);       // 8 bits of intra DC
    out.put(static_cast<int>(structure), 2);
    out.put(0, 10); // top_field_first, frame_pred_frame_dct and the rest, progressive_frame 0

    const int parity = structure == pic_structure::bottom_field;
    const plane_desc luma = frame.plane(0);
    // A macroblock of a field spans 32 lines of the frame. A remainder is not coded, so the height
    // should be a multiple of 32 and the width of 16.
    const int rows = frame.height / 32;
    const int columns = frame.width / 16;
    for (int row = 0; row < rows; ++row) {
        out.put_start_code(start_code::first_slice + static_cast<uint32_t>(row));
        out.put(quantiser_code, 5);
        out.put(0, 1);
        std::array<int, 3> predictors;
        predictors.fill(dc_predictor_reset);
        // The distance from the last coded macroblock. At a width of 176 there are 11 columns;
        // with column 5 left out, column 6 is sent with an increment of 2.
        int increment = 1;
        for (int column = 0; column < columns; ++column) {
            if (skip_one && row == rows / 2 && column == columns / 2) {
                // A skipped macroblock resets the predictors, as a non-intra one does.
                ++increment;
                predictors.fill(dc_predictor_reset);
                continue;
            }
            out.put(vlc::address_increment, increment);
            increment = 1;
            out.put(vlc::macroblock_type_i, mb_type::intra);
            for (int block = 0; block < 4; ++block) {
                // Blocks run left to right, then down: block 3 lies 8 samples right and 8 field
                // lines below block 0. All four share the luma predictor, while Cb and Cr have one
                // each.
                put_intra_dc(out, vlc::dct_dc_size_luminance, predictors[0],
                             block_mean(luma, parity, 16 * column + 8 * (block & 1),
                                        16 * row + 8 * (block >> 1)));
            }
            for (int plane = 1; plane < 3; ++plane) {
                put_intra_dc(out, vlc::dct_dc_size_chrominance, predictors[plane],
                             block_mean(frame.plane(plane), parity, 8 * column, 8 * row));
            }
        }
    }
}

} // namespace

std::vector<uint8_t> intra_field_stream(const clip& frames, const field_stream_recipe& recipe)
{
    // An upper bound: 64 bytes for the sequence headers and the end code, 256 a frame for other
    // headers, and a byte for each sample, far more than the mean of a block takes.
    size_t room = 64;
    for (const picture& frame : frames)
        room += 256 + frame.samples.size();
    field_writer out(room);
    const int rate = nominal_rates[recipe.frame_rate_code];
    const pic_structure first =
        recipe.top_field_first ? pic_structure::top_field : pic_structure::bottom_field;
    // The two field structures have the codes 1 and 2, so subtracting from 3 gives the other one.
    const auto second = static_cast<pic_structure>(3 - static_cast<int>(first));
    for (size_t i = 0; i < frames.size(); ++i) {
        if (i == 0)
            put_sequence_header(out, frames[i], recipe.frame_rate_code);
        put_gop_header(out, static_cast<int>(i), rate);
        put_field(out, frames[i], first, static_cast<int>(i) == recipe.skipped_in);
        put_field(out, frames[i], second, false);
    }
    out.put_start_code(start_code::sequence_end);
    return out.finish();
}

} // namespace tarvex::test

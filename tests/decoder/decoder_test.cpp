// What the decoder reports, and what it makes of damaged data.
#include "decoder/vector_check.h"
#include "test_decoder.h"

#include <gtest/gtest.h>

#include <random>

namespace tarvex::test {
namespace {

// Start codes as two hexadecimal digits in brackets, everything else in binary.
std::vector<uint8_t> assemble(std::string_view text)
{
    std::vector<uint8_t> bytes;
    int free_bits = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // A start code begins on a byte boundary: dropping free_bits leaves the rest of the byte
        // before it as zero padding. "[b5]" becomes 00 00 01 b5, and i += 3 together with the
        // loop's own step passes its four characters.
        if (text[i] == '[') {
            const int code = std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16);
            bytes.insert(bytes.end(), {0, 0, 1, static_cast<uint8_t>(code)});
            free_bits = 0;
            i += 3;
        } else if (text[i] != ' ') {
            if (free_bits == 0) {
                bytes.push_back(0);
                free_bits = 8;
            }
            // Bits fill a byte from the top. "1 01" sets bit 7, leaves bit 6 and sets bit 5, which
            // gives 0xa0 in a byte of its own.
            bytes.back() |= static_cast<uint8_t>((text[i] == '1') << --free_bits);
        }
    }
    return bytes;
}

// Two rows of three macroblocks.
const stream_recipe small{.width = 48, .height = 32, .types = "I"};

// A P frame picture with frame_pred_frame_dct, and the header of its first slice.
coded_frame p_picture(const std::string& f_codes, const std::string& macroblocks)
{
    // The slice header's quantiser_scale_code of 3 means a scale of 6 on the linear table chosen
    // here. f_codes holds the two forward codes, horizontal first; the backward pair is 1111, the
    // value for unused ones.
    return {assemble("[00] 0000000001 010 1111111111111111 0111 0"
                     "[b5] 1000" +
                     f_codes +
                     "1111 1111 00 11 0 1 0 0 0 0 0 0 0 0"
                     "[01] 00011 0" +
                     macroblocks),
            0, pic_type::p};
}

// Codes the first and last macroblock of the row with a zero vector and skips the middle one,
// since a slice may not begin or end with a skipped macroblock. The row thus copies the reference
// and yields three reports.
const std::string still_second_row = "[02] 00011 0  1 001 1 1  011 001 1 1";

// Gives each test a decoder that already holds one reference. The order of the members matters:
// reference is initialised by decoding with decoder, which has to exist by then.
class after_an_i_picture : public testing::Test {
protected:
    test_decoder decoder{small};
    picture reference = decoder.decode(split_into_frames(random_stream(small))[0]).contents;
};

TEST_F(after_an_i_picture, every_macroblock_is_reported_with_its_syntax)
{
    // The vector (3, 1), a skipped macroblock, then no vector, a new quantiser and one block.
    const decoded_frame frame = decoder.decode(
        p_picture("0001 0001", "1 001 00010 010  011 00001 00101 1010 10 10" + still_second_row));
    EXPECT_EQ(frame.damage, frame_damage{});
    ASSERT_EQ(frame.mbs.size(), 6u);

    EXPECT_EQ(frame.mbs[0].macroblock_type, mb_type::forward);
    EXPECT_EQ(frame.mbs[0].mv[0][forward], (motion_vector{3, 1}));
    EXPECT_EQ(frame.mbs[0].mquant, 6);

    // The increment 011 means 2, so macroblock 1 is skipped, and in a P picture that is a copy
    // with a zero vector: the (3, 1) before it must not linger.
    EXPECT_EQ(frame.mbs[1].mb_flags, mb_flag::skipped);
    EXPECT_EQ(frame.mbs[1].mv[0][forward], motion_vector{});
    EXPECT_EQ(frame.mbs[1].dct_type, 0);

    EXPECT_EQ(frame.mbs[2].mb_flags, 0);
    EXPECT_EQ(frame.mbs[2].macroblock_type, mb_type::pattern | mb_type::quant);
    EXPECT_EQ(frame.mbs[2].motion_type, mb_motion::frame);
    // The macroblock brings its own quantiser code, 00101, and 5 on the linear scale is 10.
    EXPECT_EQ(frame.mbs[2].mquant, 10);
    // Pattern code 1010 stands for 32, binary 100000, which is the first luma block alone.
    EXPECT_EQ(frame.mbs[2].coded_block_pattern, 32);
    // Counts from the address increment to the end of the block: 3 + 5 + 5 + 4 + 2 + 2 = 21.
    EXPECT_EQ(frame.mbs[2].mb_bits, 21);
}

TEST_F(after_an_i_picture, a_vector_that_leaves_the_picture_is_replaced)
{
    const decoded_frame frame =
        decoder.decode(p_picture("0001 0001", "1 001 1 011  011 001 1 1" + still_second_row));
    // The vertical code 011 is -1, half a sample above a macroblock that already lies in the top
    // row. With a zero vector in its place the whole picture copies the reference.
    EXPECT_EQ(frame.damage, (frame_damage{.vector_replaced = true}));
    EXPECT_EQ(frame.contents, reference);
}

TEST_F(after_an_i_picture, a_syntax_error_costs_the_rest_of_its_slice_and_no_more)
{
    const std::string coded = "1 01 1010"; // no vector, and the first block
    // Every fault sits in the first macroblock of the first slice. Two need counting: a run of 63
    // after the coefficient at position 0 lands on position 64, one past the block, and the
    // increment 0001 0 is 7, which leads to address 6 where the last one is 5.
    const std::pair<const char*, std::string> cases[] = {
        {"no such macroblock_type", "1 000000 11"},
        {"no such increment", "0000 0001 001 1"},
        {"no such motion_code", "1 001 0000 0010 11"},
        {"no such pattern", "1 01 0000 0000 0 1"},
        {"no such coefficient", coded + "0000 0000 0000 1111 10"},
        {"an escaped level of 0", coded + "000001 000001 000000000000 10"},
        {"an escaped level of -2048", coded + "000001 000001 100000000000 10"},
        {"a run beyond the block", coded + "10 000001 111111 000000000001 10"},
        {"an address beyond the picture", "0001 0 001 1 1"},
        {"no end", coded + "10 110 110 110"},
    };
    for (const auto& [fault, macroblocks] : cases) {
        const decoded_frame frame =
            decoder.decode(p_picture("0001 0001", macroblocks + still_second_row));
        EXPECT_TRUE(frame.damage.incomplete) << fault;
        // The three reports are those of the second slice. Decoding resumes at its start code, and
        // the macroblock that broke is not reported.
        EXPECT_EQ(frame.mbs.size(), 3u) << fault;
    }
}

TEST_F(after_an_i_picture, an_f_code_without_a_range_is_an_error_only_where_it_is_used)
{
    // The first macroblock has no vector and decodes under any f_code. The second has one, and
    // even its zero motion codes need a valid f_code in both directions, so a single report is
    // left.
    for (const char* f_codes : {"0000 0001", "0001 0000", "1111 1111"})
        EXPECT_EQ(decoder.decode(p_picture(f_codes, "1 01 1010 10 10  1 001 1 1")).mbs.size(), 1u);
}

// Syntax that decoders read on, each in a way of its own, marks the picture: whatever it shows
// then is no proof of what others show.
TEST(decoder, marks_what_the_syntax_forbids)
{
    const std::string header = "[00] 0000000000 001 1111111111111111 0"
                               "[b5] 1000 1111111111111111 00 11 0 1 0 0 0 0 0 0 0 0";
    // Intra, each block with a DC of mid-grey and nothing else.
    const std::string grey = "1 100 10 100 10 100 10 100 10 00 10 00 10";
    // The "1" before each grey is the address increment; the "1" that opens grey itself is the
    // intra macroblock type. Each block codes a DC difference of 0, and the predictor starts at
    // mid-grey in every slice.
    const std::string row = "1" + grey + "1" + grey + "1" + grey;
    const std::string first_row = "[01] 00011 0" + row;
    const std::string second_row = "[02] 00011 0" + row;
    const struct {
        const char* name;
        std::string slices;
        bool forbidden;
    } cases[] = {
        {"nothing", first_row + second_row, false},
        {"zero stuffing behind the last macroblock", first_row + second_row + " 0000 0000 0000",
         false},
        {"a skipped macroblock", first_row + "[02] 00011 0 1" + grey + "011" + grey, true},
        {"a slice quantiser_scale_code of 0", first_row + "[02] 00000 0" + row, true},
        {"a macroblock quantiser_scale_code of 0",
         first_row + "[02] 00011 0 1 01 00000" + grey.substr(1) + "1" + grey + "1" + grey, true},
        {"junk behind the last macroblock", first_row + second_row + " 0101 1010", true},
    };
    for (const auto& [name, slices, forbidden] : cases) {
        const decoded_frame frame =
            test_decoder(small).decode({assemble(header + slices), 0, pic_type::i});
        // Comparing the whole struct also demands that nothing else is flagged. Decoding goes on
        // after forbidden syntax, so all six macroblocks are still reported, the skipped one
        // included.
        EXPECT_EQ(frame.damage, (frame_damage{.forbidden = forbidden})) << name;
        EXPECT_EQ(frame.mbs.size(), 6u) << name;
    }
}

TEST(loads_forbidden_matrix, finds_an_entry_of_0_in_any_matrix_loaded)
{
    // Every entry is 16 except the one at zero_at; -1 leaves no zero. An entry takes nine
    // characters with its space, so substr(0, 9 * 20) below cuts after 20 whole entries.
    const auto matrix = [](int zero_at) {
        std::string bits;
        for (int i = 0; i < 64; ++i)
            bits += i == zero_at ? " 00000000" : " 00010000";
        return bits;
    };
    const std::string sequence = "[b3] 000010110000 000001111000 0001 0011 "
                                 "000000000000000001 1 0000000001 0";
    // The bits after "[b5] 0011" are the load flags of the intra, non-intra, chroma intra and
    // chroma non-intra matrix, each followed by its matrix when it is 1. A sequence header has
    // just the first two.
    const struct {
        std::string unit;
        bool in_420;
        bool in_422;
    } cases[] = {
        {sequence + "1" + matrix(-1) + "1" + matrix(-1), false, false},
        {sequence + "1" + matrix(0) + "0", true, true},
        {sequence + "0 1" + matrix(63), true, true},
        {"[b5] 0011 0 1" + matrix(-1) + "0 0", false, false},
        {"[b5] 0011 0 0 0 1" + matrix(9), false, true}, // chroma matrices come in 4:2:2 alone
        {"[b5] 0011 0 0 1" + matrix(9), false, true},
        {"[b5] 0011 1" + matrix(9) + "0 0 0", true, true},
        // Cut short by the next start code in a matrix, or where only the flags are left out.
        {"[b5] 0011 1" + matrix(-1).substr(0, 9 * 20), true, true},
        {"[b5] 0011 1" + matrix(-1), false, false},
        {sequence + "1" + matrix(-1).substr(0, 9 * 20), false, false},
    };
    for (const auto& [text, in_420, in_422] : cases) {
        const std::vector<uint8_t> bytes = assemble(text);
        byte_span rest = bytes;
        const std::optional<syntax_unit> unit = next_start_code(rest);
        ASSERT_TRUE(unit);
        // The answer depends on the chroma format for the extension's chroma matrices. Cut units
        // differ too: an extension that ends within a matrix counts as forbidden, a sequence
        // header does not.
        EXPECT_EQ(loads_forbidden_matrix(*unit, chroma::yuv420), in_420) << text;
        EXPECT_EQ(loads_forbidden_matrix(*unit, chroma::yuv422), in_422) << text;
    }
}

TEST(decoder, leaves_a_picture_alone_whose_reference_is_missing)
{
    const stream_recipe recipe{.types = "IPB"};
    const std::vector<coded_frame> frames = split_into_frames(random_stream(recipe));
    // A P picture as the very first frame has no reference at all.
    EXPECT_TRUE(test_decoder(recipe).decode(frames[1]).mbs.empty());

    test_decoder decoder(recipe);
    decoder.decode(frames[0]);
    const decoded_frame frame = decoder.decode(frames[2]);
    EXPECT_TRUE(frame.mbs.empty());
    EXPECT_TRUE(frame.damage.incomplete);
}

// The sanitizers are the judges here.
TEST(decoder, survives_damaged_data_and_data_of_another_shape)
{
    // The fixed seed makes a failing round repeatable. Every draw moves the sequence on, so adding
    // or removing one changes all later rounds.
    std::mt19937 random(1);
    for (uint32_t round = 0; round < 150; ++round) {
        const bool mpeg2 = round % 4 != 0;
        const stream_recipe made{.mpeg2 = mpeg2,
                                 .format = mpeg2 ? chroma(1 + round % 3) : chroma::yuv420,
                                 .types = round % 5 ? "IPB" : "IPP",
                                 .field_pictures = mpeg2,
                                 .seed = round};
        stream_recipe shape = made;
        // In three rounds of seven the decoder expects another picture than the stream holds: 16,
        // 32 or 64 wide, 16 or 48 high, with a chroma format drawn at random.
        if (round % 7 < 3)
            shape = {16 << round % 3, 16 + 32 * int(round % 2), true, chroma(1 + random() % 3)};

        test_decoder decoder(shape);
        for (coded_frame frame : split_into_frames(random_stream(made))) {
            // The flips fall anywhere in the frame, headers included. The same bit may be hit
            // twice and is then whole again.
            for (int i = 0; i < 12; ++i)
                frame.bytes[random() % frame.bytes.size()] ^=
                    static_cast<uint8_t>(1 << random() % 8);
            // The cut lies within the picture and drops at least its last byte, as the remainder
            // is below its size.
            const size_t kept = frame.picture_offset + random() % frame.picture().size();
            // The copy gets a heap block of its own with just the kept bytes, so AddressSanitizer
            // notices a read past the end. Shrinking the vector in place would leave the old bytes
            // readable behind it.
            if (round % 2)
                frame.bytes = std::vector(frame.bytes.data(), frame.bytes.data() + kept);
            decoder.decode(frame);
        }
    }
}

TEST(first_frame, ends_with_the_frame_or_the_second_field)
{
    const std::string header =
        "[00] 0000000000 001 1111111111111111 0 [b5] 1000 1111111111111111 00";
    // The two bits after the header are picture_structure: 11 for a frame, 01 for a top field.
    const std::string frame = header + "11 1 [b2] 1 [01] 1";
    const std::string field = header + "01 1 [01] 1";
    // A frame is complete by itself, while a field takes the next field along. In the last case a
    // group header stands between two fields, so the first one ends alone.
    const std::pair<std::string, std::string> cases[] = {
        {frame, ""},
        {frame, frame},
        {frame, "[b7]"},
        {field + field, field},
        {field, "[b8] 1" + field},
    };
    for (const auto& [kept, rest] : cases)
        EXPECT_EQ(first_frame(assemble(kept + rest), true).size(), assemble(kept).size()) << rest;
}

TEST(check_mb_vectors, clears_the_components_that_leave_the_picture)
{
    using enum mb_motion;
    constexpr xy size{64, 48};
    // Vectors count in half samples. At x = 16 a component of -32 reaches the left edge exactly,
    // and -33 leaves it. At x = 48 a 1 ends at 64.5 in a width of 64, so x is cleared and bit 0x1
    // set, while the vertical 5 stays. The backward row sets 0x200 and leaves the forward vector
    // untouched.
    const struct {
        xy position;
        uint8_t type;
        mb_motion motion;
        motion_vector given; // in all four places
        int result;
        motion_vector first_left;
    } cases[] = {
        {{16, 16}, mb_type::bidirectional, field, {-32, 32}, 0, {-32, 32}},
        {{16, 16}, mb_type::bidirectional, field, {-33, 34}, 0x3333, {0, 0}},
        {{48, 0}, mb_type::forward, frame, {1, 5}, 0x1, {0, 5}},
        {{0, 0}, mb_type::backward, frame, {4, -1}, 0x200, {4, -1}},
        {{16, 0}, mb_type::forward, dual_prime, {4, 0}, 0x8, {4, 0}},
        {{16, 16}, mb_type::forward, dual_prime, {-24, 2}, 0x40, {0, 2}},
        {{0, 0}, mb_type::intra, frame, {-9, -9}, 0, {-9, -9}},
        {{16, 16}, mb_type::forward, none, {1, 1}, cleared::invalid_motion_type, {1, 1}},
    };
    for (const auto& c : cases) {
        mb_info mb;
        mb.macroblock_type = c.type;
        mb.motion_type = c.motion;
        // All four places get the vector, including those that the type and motion don't use; a
        // check that looked at those too would set more bits than expected.
        for (auto& pair : mb.mv)
            pair[forward] = pair[backward] = c.given;
        EXPECT_EQ(check_mb_vectors(mb, c.position, size, pic_type::b, true), c.result);
        EXPECT_EQ(mb.mv[0][forward], c.first_left) << c.result;
    }
}

} // namespace
} // namespace tarvex::test

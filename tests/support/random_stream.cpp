#include "support/random_stream.h"

#include "bitstream/vlc_tables.h"
#include "core/picture_params.h"

#include <algorithm>
#include <bit>
#include <random>
#include <span>
#include <utility>

namespace tarvex::test {
namespace {

class stream_maker {
public:
    explicit stream_maker(const stream_recipe& recipe) : recipe_(recipe), random_(recipe.seed) {}

    std::vector<uint8_t> make()
    {
        const std::string& types = recipe_.types;
        int next_shown = 0;
        int next_b = 0;
        for (size_t i = 0; i < types.size(); ++i) {
            const auto type = static_cast<pic_type>(std::string_view("?IPBD").find(types[i]));
            if (type == pic_type::b) {
                put_frame(type, next_b++);
                continue;
            }
            if (type == pic_type::i || i == 0) {
                put_sequence_and_gop_headers(i == 0);
                next_shown = 0;
            }
            next_b = next_shown;
            next_shown +=
                static_cast<int>(std::min(types.find_first_not_of('B', i + 1), types.size()) - i);
            put_frame(type, next_shown - 1);
        }
        put_start_code(start_code::sequence_end);
        return bytes_;
    }

private:
    // The standard distributions differ between libraries.
    int pick(int low, int high) { return low + static_cast<int>(random_() % (high - low + 1)); }
    bool one_in(int n) { return pick(1, n) == 1; }
    template <class Table>
    auto pick_from(const Table& table)
    {
        return table[pick(0, static_cast<int>(table.size()) - 1)];
    }

    int put(int value, int count)
    {
        for (int bit = count - 1; bit >= 0; --bit) {
            if (free_bits_ == 0) {
                bytes_.push_back(0);
                free_bits_ = 8;
            }
            bytes_.back() |= static_cast<uint8_t>((value >> bit & 1) << --free_bits_);
        }
        return value;
    }
    bool put_random_flag() { return put(pick(0, 1), 1); }
    void put(vlc::code code) { put(code.bits, code.length); }
    void put(std::span<const vlc::entry> table, int value)
    {
        put(std::ranges::find(table, value, &vlc::entry::value)->code);
    }
    void put_start_code(uint32_t code)
    {
        free_bits_ = 0;
        put(static_cast<int>(code), 32);
    }
    void put_extension(extension_id id)
    {
        put_start_code(start_code::extension);
        put(static_cast<int>(id), 4);
    }

    void put_matrix(bool load)
    {
        put(load, 1);
        for (int i = 0; load && i < 64; ++i)
            put(i == 0 ? 8 : pick(8, 24), 8);
    }

    void put_sequence_and_gop_headers(bool closed)
    {
        put_start_code(start_code::sequence_header);
        put(recipe_.width, 12);
        put(recipe_.height, 12);
        put(0x13, 8); // square samples at 25 Hz
        put(10000, 18);
        put(1, 1);
        put(112, 10);
        put(0, 1);
        put_matrix(true);
        put_matrix(!one_in(3));
        if (recipe_.mpeg2) {
            put_extension(extension_id::sequence);
            put(0x14, 8); // High profile and level
            put(0, 1);
            put(static_cast<int>(recipe_.format), 2);
            put(1, 17); // no larger sizes or rates, and a marker
            put(0, 16);
        }
        put_start_code(start_code::group);
        put(1 << 12, 25);
        put(closed, 1);
        put(0, 1);
    }

    void put_frame(pic_type type, int temporal_reference)
    {
        second_field_ = false;
        if (!recipe_.field_pictures || one_in(5))
            return put_picture(type, temporal_reference, pic_structure::frame);
        const int first = pick(1, 2);
        put_picture(type, temporal_reference, static_cast<pic_structure>(first));
        second_field_ = true;
        after_i_field_ = type == pic_type::i;
        put_picture(after_i_field_ && !one_in(3) ? pic_type::p : type, temporal_reference,
                    static_cast<pic_structure>(3 - first));
    }

    void put_picture(pic_type type, int temporal_reference, pic_structure structure)
    {
        type_ = type;
        structure_ = structure;
        full_pel_ = false;
        put_start_code(start_code::picture);
        put(temporal_reference, 10);
        put(static_cast<int>(type), 3);
        put(0xffff, 16);
        for (int dir = 0; dir < directions_used(); ++dir) {
            full_pel_ |= put(!recipe_.mpeg2 && one_in(3), 1);
            f_code_[dir].x = f_code_[dir].y = put(recipe_.mpeg2 ? 7 : pick(1, 3), 3);
        }
        put(0, 1);
        if (recipe_.mpeg2)
            put_picture_extensions();

        // MPEG-1 slices run on over the end of a row.
        const int total = rows() * columns();
        for (int first = 0, end = 0; first < total; first = end) {
            const int limit = recipe_.mpeg2 ? (first / columns() + 1) * columns() : total;
            end = one_in(3) ? pick(first + 1, limit) : limit;
            put_slice(first, end);
        }
    }

    void put_picture_extensions()
    {
        concealment_ = one_in(2);
        put_extension(extension_id::picture_coding);
        for (const direction dir : directions) {
            const bool used = dir < directions_used() || (dir == forward && concealment_);
            f_code_[dir].x = put(used ? pick(1, 3) : unused_f_code, 4);
            f_code_[dir].y = put(used ? pick(1, 3) : unused_f_code, 4);
        }
        dc_precision_ = put(pick(0, recipe_.eleven_bit_dc ? 3 : 2), 2);
        put(static_cast<int>(structure_), 2);
        put(is_frame() && one_in(2), 1); // top_field_first
        frames_only_ = put(is_frame() && one_in(4), 1);
        put(concealment_, 1);
        q_scale_type_ = put_random_flag();
        intra_vlc_ = put_random_flag();
        put_random_flag(); // alternate_scan
        put(0, 4);

        if (recipe_.matrix_extensions && one_in(3)) {
            put_extension(extension_id::quant_matrix);
            for (int i = 0; i < 4; ++i)
                put_matrix(one_in(2) && (i < 2 || recipe_.format != chroma::yuv420));
        }
    }

    void put_slice(int first, int end)
    {
        const int row = first / columns();
        const bool tall = recipe_.height > max_plain_slice_height;
        put_start_code(start_code::first_slice + (tall ? row % 128 : row));
        put(row / 128, tall ? 3 : 0);
        put_quantiser();
        if (one_in(4))
            put(0x100, 9); // extra_information_slice, or an intra_slice of 0
        put(0, 1);
        pmv_ = {};
        dc_pred_ = {};

        put_address_increment(first % columns() + 1);
        for (int address = first;;) {
            const bool intra = put_macroblock(address);
            if (++address == end)
                return;
            const int skipped = intra ? 0 : skippable_run(address, end);
            if (skipped > 0 && type_ == pic_type::p)
                pmv_ = {};
            put_address_increment(skipped + 1);
            address += skipped;
        }
    }

    int skippable_run(int address, int end)
    {
        // ffmpeg takes the full-pel vectors that a skipped macroblock inherits for half pels.
        if (!one_in(3) || needs_other_parity() || (full_pel_ && type_ == pic_type::b))
            return 0;
        const int wanted = std::min(one_in(3) ? 40 : pick(1, 3), end - 1 - address);
        int run = 0;
        while (run < wanted && (type_ == pic_type::p || is_inner(address + run)))
            ++run;
        return run;
    }

    void put_address_increment(int increment)
    {
        if (!recipe_.mpeg2 && one_in(10))
            put(vlc::macroblock_stuffing);
        for (; increment > vlc::max_address_increment; increment -= vlc::max_address_increment)
            put(vlc::macroblock_escape);
        put(vlc::address_increment, increment);
    }

    void put_quantiser()
    {
        mquant_ = scale_of_code(put(one_in(2) ? pick(1, 2) : pick(1, 31), 5), q_scale_type_);
    }

    vlc::entry pick_type()
    {
        if (type_ == pic_type::d)
            return vlc::macroblock_type_d[0];
        if (type_ == pic_type::i)
            return pick_from(vlc::macroblock_type_i);
        if (type_ == pic_type::b)
            return pick_from(vlc::macroblock_type_b);
        for (;;) {
            const vlc::entry type = pick_from(vlc::macroblock_type_p);
            if (!needs_other_parity() || type.value & (mb_type::intra | mb_type::forward))
                return type;
        }
    }

    // True for an intra macroblock.
    bool put_macroblock(int address)
    {
        const auto [type, code] = pick_type();
        const bool intra = type & mb_type::intra;
        put(code);

        const bool dual_prime_allowed = is_inner(address) && !needs_other_parity() &&
                                        recipe_.types.find('B') == std::string::npos;
        mb_motion motion = is_frame() ? mb_motion::frame : mb_motion::field;
        if (type & mb_type::bidirectional && !frames_only_)
            motion = static_cast<mb_motion>(put(pick(1, dual_prime_allowed ? 3 : 2), 2));
        if (is_frame() && !frames_only_ && type & (mb_type::intra | mb_type::pattern))
            put_random_flag(); // dct_type
        if (type & mb_type::quant)
            put_quantiser();

        // No vector reaches further than one macroblock.
        const int reach = !is_inner(address) ? 0 : motion == mb_motion::dual_prime ? 8 : 15;
        const bool concealed = intra && concealment_;
        if (type & mb_type::forward || concealed)
            put_vectors(forward, motion, reach);
        if (type & mb_type::backward)
            put_vectors(backward, motion, reach);
        if (concealed)
            put(1, 1);
        else if (!(type & mb_type::bidirectional))
            pmv_ = {};

        if (type & (mb_type::intra | mb_type::pattern))
            put_blocks(intra);
        if (type_ == pic_type::d)
            put(1, 1);
        if (!intra)
            dc_pred_ = {};
        return intra;
    }

    void put_vectors(direction dir, mb_motion motion, int reach)
    {
        const bool dual_prime = motion == mb_motion::dual_prime;
        const bool of_field = !is_frame() || motion != mb_motion::frame;
        const bool two = motion == (is_frame() ? mb_motion::field : mb_motion::frame);
        for (int i = 0; i < (two ? 2 : 1); ++i) {
            if (of_field && !dual_prime)
                put(needs_other_parity() ? structure_ == pic_structure::top_field : pick(0, 1), 1);
            xy& pmv = pmv_[i][dir];
            pmv.x = put_component(pmv.x, f_code_[dir].x, reach, dual_prime);
            const int shift = of_field && is_frame();
            // The predictor, too, must stay within the range of the f_code.
            const int reach_y = f_code_[dir].y == 1 ? reach >> shift : reach;
            pmv.y =
                put_component(pmv.y >> shift, f_code_[dir].y, reach_y, dual_prime) * (1 << shift);
        }
        if (!two)
            pmv_[1][dir] = pmv_[0][dir];
    }

    int put_component(int predictor, int f_code, int reach, bool dual_prime)
    {
        const int value = pick(-reach, reach);
        const int r_size = f_code - 1;
        const int half_range = 16 << r_size;
        const int delta = ((value - predictor + half_range) & (2 * half_range - 1)) - half_range;
        const int magnitude = std::abs(delta);
        put(vlc::motion_code, delta ? ((magnitude - 1) >> r_size) + 1 : 0);
        if (delta) {
            put(delta < 0, 1);
            put(magnitude - 1, r_size);
        }
        if (dual_prime)
            put(pick_from(vlc::dmvector).code);
        return value;
    }

    void put_blocks(bool intra)
    {
        const int count = block_count(recipe_.format);
        int pattern = (1 << count) - 1;
        if (!intra) {
            pattern = pick(1, pattern);
            put(vlc::coded_block_pattern, pattern >> (count - 6));
            put(pattern, count - 6);
        }
        for (int i = 0; i < count; ++i) {
            if (intra)
                put_dc(i < luma_blocks ? 0 : 1 + i % 2);
            if (pattern >> (count - 1 - i) & 1 && type_ != pic_type::d)
                put_coefficients(intra);
        }
    }

    void put_dc(int plane)
    {
        const int range = (127 << dc_precision_) >> pick(0, 4);
        const int value = pick(-range, range);
        const int difference = value - std::exchange(dc_pred_[plane], value);
        const int size = std::bit_width(static_cast<unsigned>(std::abs(difference)));
        put(plane ? vlc::dct_dc_size_chrominance : vlc::dct_dc_size_luminance, size);
        put(difference < 0 ? difference - 1 : difference, size);
    }

    void put_coefficients(bool intra)
    {
        // Inverse transforms agree only on blocks that pictures could give.
        int budget = 300 / mquant_;
        const int table = intra && intra_vlc_;
        int position = intra;
        for (int tries = pick(0, 6); tries > 0 || position == 0; --tries) {
            const bool escaped = one_in(8);
            vlc::coefficient_entry entry = pick_from(vlc::dct_coefficients);
            if (escaped)
                entry = {pick(0, 63), pick(1, 150), {}};
            if (position + entry.run > 63 || entry.level > budget)
                continue;

            if (escaped) {
                put_escape(entry.run, one_in(2) ? entry.level : -entry.level);
            } else {
                const bool short_form = position + entry.run == 0 && entry.level == 1;
                put(short_form ? vlc::first_coefficient_one : entry.code[table]);
                put_random_flag();
            }
            position += entry.run + 1;
            budget -= entry.level;
        }
        put(vlc::end_of_block[table]);
    }

    void put_escape(int run, int level)
    {
        put(vlc::coefficient_escape);
        put(run, 6);
        if (!recipe_.mpeg2 && std::abs(level) > 127)
            put(level < 0 ? 128 : 0, 8);
        put(level, recipe_.mpeg2 ? 12 : 8);
    }

    int directions_used() const { return type_ == pic_type::b ? 2 : type_ == pic_type::p; }
    bool is_frame() const { return structure_ == pic_structure::frame; }
    int columns() const { return recipe_.width / 16; }
    int rows() const { return recipe_.height / (is_frame() ? 16 : 32); }
    bool is_inner(int address) const
    {
        const int x = address % columns(), y = address / columns();
        return x > 0 && x < columns() - 1 && y > 0 && y < rows() - 1;
    }
    // The P field of an I frame may use nothing but the I field.
    bool needs_other_parity() const { return second_field_ && after_i_field_; }

    const stream_recipe& recipe_;
    std::mt19937 random_;
    std::vector<uint8_t> bytes_;
    int free_bits_ = 0;

    pic_type type_ = pic_type::none;
    pic_structure structure_ = pic_structure::frame;
    bool second_field_ = false;
    bool after_i_field_ = false;
    std::array<xy, 2> f_code_{};
    bool full_pel_ = false;
    int dc_precision_ = 0;
    bool frames_only_ = true;
    bool concealment_ = false;
    bool q_scale_type_ = false;
    bool intra_vlc_ = false;

    int mquant_ = 0;
    std::array<std::array<xy, 2>, 2> pmv_{};
    std::array<int, 3> dc_pred_{};
};

} // namespace

std::vector<uint8_t> random_stream(const stream_recipe& recipe)
{
    return stream_maker(recipe).make();
}

} // namespace tarvex::test

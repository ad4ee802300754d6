#include "support/stream_parser.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tarvex::test {
namespace {

constexpr size_t start_code_size = 4;
constexpr int frame_structure = 3;

enum start_code_value : uint8_t {
    picture_code = 0x00,
    last_slice_code = 0xAF,
    user_data_code = 0xB2,
    sequence_code = 0xB3,
    extension_code = 0xB5,
    end_code = 0xB7,
    group_code = 0xB8,
};

// What lies between one start code and the next.
class unit {
public:
    unit(size_t code_offset, std::span<const uint8_t> bytes) : offset(code_offset), payload(bytes)
    {
    }

    int bits(int count)
    {
        expect(position_ + count <= 8 * payload.size(), "the header is cut short");
        int value = 0;
        for (; count > 0; --count, ++position_)
            value = value << 1 | (payload[position_ / 8] >> (7 - position_ % 8) & 1);
        return value;
    }

    bool flag() { return bits(1); }
    void marker() { expect(flag(), "a marker bit is 0"); }

    // A load flag, and the entries that follow it along the diagonals.
    parsed_matrix matrix()
    {
        if (!flag())
            return {};
        std::array<uint8_t, 64> entries{};
        for (int diagonal = 0; diagonal < 15; ++diagonal) {
            for (int i = std::max(0, diagonal - 7); i <= std::min(diagonal, 7); ++i) {
                const int row = diagonal % 2 ? i : diagonal - i;
                entries[8 * row + diagonal - row] = static_cast<uint8_t>(bits(8));
            }
        }
        return entries;
    }

    size_t trailing_zeros() const
    {
        return std::find_if(payload.rbegin(), payload.rend(), [](int byte) { return byte != 0; }) -
               payload.rbegin();
    }

    void expect(bool holds, const std::string& complaint) const
    {
        if (!holds)
            throw std::runtime_error("at byte " + std::to_string(offset) + ": " + complaint);
    }

    size_t offset;
    std::span<const uint8_t> payload;

private:
    size_t position_ = 0;
};

parsed_sequence read_sequence_header(unit& in)
{
    constexpr std::array<double, 8> rates{24 / 1.001, 24, 25, 30 / 1.001, 30, 50, 60 / 1.001, 60};

    parsed_sequence seq;
    seq.offset = in.offset;
    seq.horizontal_size = in.bits(12);
    seq.vertical_size = in.bits(12);
    seq.aspect_ratio = in.bits(4);
    seq.frame_rate_code = in.bits(4);
    in.expect(seq.frame_rate_code >= 1 && seq.frame_rate_code <= 8, "no such frame rate");
    seq.frame_rate = rates[seq.frame_rate_code - 1];
    seq.bit_rate = int64_t{400} * in.bits(18);
    in.marker();
    seq.vbv_buffer_size = in.bits(10);
    seq.constrained_parameters = in.flag();
    seq.intra_matrix = in.matrix();
    seq.non_intra_matrix = in.matrix();
    return seq;
}

void read_sequence_extension(unit& in, parsed_sequence& seq)
{
    seq.mpeg2 = true;
    seq.profile_and_level = in.bits(8);
    seq.progressive_sequence = in.flag();
    seq.chroma_format = in.bits(2);
    seq.horizontal_size |= in.bits(2) << 12;
    seq.vertical_size |= in.bits(2) << 12;
    seq.bit_rate += int64_t{400} * in.bits(12) << 18;
    in.marker();
    seq.vbv_buffer_size |= in.bits(8) << 10;
    seq.low_delay = in.flag();
    seq.frame_rate *= in.bits(2) + 1;
    seq.frame_rate /= in.bits(5) + 1;
}

parsed_display_extension read_display_extension(unit& in)
{
    parsed_display_extension display;
    display.video_format = in.bits(3);
    if (in.flag()) {
        display.colour_primaries = in.bits(8);
        display.transfer_characteristics = in.bits(8);
        display.matrix_coefficients = in.bits(8);
    }
    display.horizontal_size = in.bits(14);
    in.marker();
    display.vertical_size = in.bits(14);
    return display;
}

parsed_gop read_gop_header(unit& in)
{
    parsed_gop gop;
    gop.offset = in.offset;
    gop.time.drop_frame = in.flag();
    gop.time.hours = in.bits(5);
    gop.time.minutes = in.bits(6);
    in.marker();
    gop.time.seconds = in.bits(6);
    gop.time.pictures = in.bits(6);
    gop.closed = in.flag();
    gop.broken_link = in.flag();
    return gop;
}

parsed_picture read_picture_header(unit& in)
{
    parsed_picture pic;
    pic.start_code_offset = in.offset;
    pic.temporal_reference = in.bits(10);
    pic.type = "?IPBD???"[in.bits(3)];
    in.expect(pic.type != '?', "no such picture type");
    pic.vbv_delay = in.bits(16);
    const int directions = pic.type == 'B' ? 2 : pic.type == 'P' ? 1 : 0;
    for (int direction = 0; direction < directions; ++direction) {
        in.flag(); // full_pel_vector
        pic.f_code[direction].fill(in.bits(3));
    }
    return pic;
}

void read_coding_extension(unit& in, parsed_picture& pic)
{
    for (auto& direction : pic.f_code)
        direction = {in.bits(4), in.bits(4)};
    pic.intra_dc_precision = in.bits(2);
    pic.picture_structure = in.bits(2);
    for (bool* flag :
         {&pic.top_field_first, &pic.frame_pred_frame_dct, &pic.concealment_motion_vectors,
          &pic.q_scale_type, &pic.intra_vlc_format, &pic.alternate_scan, &pic.repeat_first_field,
          &pic.chroma_420_type, &pic.progressive_frame})
        *flag = in.flag();
}

void read_matrix_extension(unit& in, parsed_picture& pic)
{
    for (parsed_matrix* matrix : {&pic.intra_matrix, &pic.non_intra_matrix,
                                  &pic.chroma_intra_matrix, &pic.chroma_non_intra_matrix})
        *matrix = in.matrix();
}

void read_centre_offsets(unit& in, parsed_picture& pic, bool progressive_sequence)
{
    int count = pic.repeat_first_field ? 3 : pic.picture_structure == frame_structure ? 2 : 1;
    if (progressive_sequence)
        count = !pic.repeat_first_field ? 1 : pic.top_field_first ? 3 : 2;
    pic.frame_centre_offsets.resize(count);
    for (auto& pair : pic.frame_centre_offsets) {
        for (int& offset : pair) {
            offset = static_cast<int16_t>(in.bits(16));
            in.marker();
        }
    }
}

class parser {
public:
    void take(uint8_t code, unit in)
    {
        in.expect(code == sequence_code || !result_.sequences.empty(), "no sequence header yet");
        result_.has_end_code = code == end_code && in.trailing_zeros() == in.payload.size();
        switch (code) {
        case sequence_code:
            enter(layer::sequence, in);
            result_.sequences.push_back(read_sequence_header(in));
            break;
        case group_code:
            enter(layer::gop, in);
            result_.gops.push_back(read_gop_header(in));
            result_.gops.back().first_picture = result_.pictures.size();
            break;
        case picture_code:
            enter(layer::picture, in);
            take_picture(in);
            break;
        case extension_code:
            take_extension(in);
            break;
        case user_data_code:
            user_data(in).emplace_back(in.payload.begin(), in.payload.end());
            break;
        case end_code:
            break;
        default:
            in.expect(code <= last_slice_code, "no such start code");
            take_slice(in);
        }
    }

    parsed_stream finish(size_t stream_size)
    {
        size_t end = stream_size;
        for (auto pic = result_.pictures.rbegin(); pic != result_.pictures.rend(); ++pic) {
            pic->size = end - pic->offset;
            end = pic->offset;
        }
        number_frames();
        return std::move(result_);
    }

private:
    enum class layer { sequence, gop, picture, slice };

    // The first header behind a picture opens the data of the next.
    void enter(layer next, const unit& in)
    {
        if (layer_ >= layer::picture)
            next_offset_ = in.offset;
        layer_ = next;
    }

    void take_picture(unit& in)
    {
        parsed_picture& pic = result_.pictures.emplace_back(read_picture_header(in));
        pic.offset = next_offset_;
        pic.sequence = result_.sequences.size() - 1;
        pic.gop = static_cast<int>(result_.gops.size()) - 1;
    }

    void take_extension(unit& in)
    {
        parsed_sequence& seq = result_.sequences.back();
        const int id = in.bits(4);
        if (layer_ == layer::sequence && id == 1)
            read_sequence_extension(in, seq);
        else if (layer_ == layer::sequence && id == 2)
            seq.display = read_display_extension(in);
        else if (layer_ == layer::picture && id == 3)
            read_matrix_extension(in, result_.pictures.back());
        else if (layer_ == layer::picture && id == 7)
            read_centre_offsets(in, result_.pictures.back(), seq.progressive_sequence);
        else if (layer_ == layer::picture && id == 8)
            read_coding_extension(in, result_.pictures.back());
        else
            in.expect(false, "extension " + std::to_string(id) + " has no place here");
    }

    void take_slice(unit& in)
    {
        in.expect(layer_ >= layer::picture, "a slice outside a picture");
        layer_ = layer::slice;
        const parsed_sequence& seq = result_.sequences.back();
        if (seq.mpeg2 && seq.vertical_size > 2800)
            in.bits(3); // slice_vertical_position_extension
        parsed_picture& pic = result_.pictures.back();
        pic.slice_quantisers.push_back(in.bits(5));
        pic.stuffing = in.trailing_zeros();
        ++pic.slice_count;
    }

    parsed_user_data& user_data(const unit& in)
    {
        in.expect(layer_ != layer::slice, "user data behind a slice");
        return layer_ == layer::sequence ? result_.sequences.back().user_data
               : layer_ == layer::gop    ? result_.gops.back().user_data
                                         : result_.pictures.back().user_data;
    }

    // A B frame is shown at once, any other when the next of its kind arrives.
    void number_frames()
    {
        std::vector<parsed_picture>& pictures = result_.pictures;
        int shown = 0;
        parsed_picture* held = nullptr;
        bool field_open = false;
        for (parsed_picture& pic : pictures) {
            pic.second_field = field_open;
            field_open = pic.picture_structure != frame_structure && !field_open;
            if (pic.second_field)
                continue;
            if (parsed_picture* due = pic.type == 'B' ? &pic : std::exchange(held, &pic))
                due->display_index = shown++;
        }
        if (held)
            held->display_index = shown;
        for (size_t i = 1; i < pictures.size(); ++i) {
            if (pictures[i].second_field)
                pictures[i].display_index = pictures[i - 1].display_index;
        }
    }

    parsed_stream result_;
    layer layer_ = layer::sequence;
    size_t next_offset_ = 0;
};

// The stream's size when there is none.
size_t find_start_code(std::span<const uint8_t> stream, size_t from)
{
    for (size_t at = from; at + start_code_size <= stream.size(); ++at) {
        if (stream[at + 2] == 1 && stream[at + 1] == 0 && stream[at] == 0)
            return at;
    }
    return stream.size();
}

std::string types_of(const std::vector<parsed_picture>& pictures)
{
    std::string types;
    for (const parsed_picture& pic : pictures) {
        if (!pic.second_field)
            types += pic.type;
    }
    return types;
}

} // namespace

std::string parsed_stream::coded_types() const
{
    return types_of(pictures);
}

std::string parsed_stream::displayed_types() const
{
    return types_of(in_display_order());
}

std::vector<parsed_picture> parsed_stream::in_display_order() const
{
    std::vector<parsed_picture> frames = pictures;
    std::erase_if(frames, [](const parsed_picture& pic) { return pic.second_field; });
    std::ranges::sort(frames, {}, &parsed_picture::display_index);
    return frames;
}

std::vector<int> parsed_stream::gop_lengths() const
{
    std::vector<int> lengths(gops.size());
    for (const parsed_picture& pic : pictures) {
        if (pic.gop >= 0 && !pic.second_field)
            ++lengths[static_cast<size_t>(pic.gop)];
    }
    return lengths;
}

std::vector<int> displayed_fields(const parsed_stream& stream)
{
    std::vector<int> fields;
    for (const parsed_picture& picture : stream.in_display_order()) {
        if (stream.sequences.at(picture.sequence).progressive_sequence) {
            const int periods = !picture.repeat_first_field ? 1 : picture.top_field_first ? 3 : 2;
            fields.insert(fields.end(), periods, 0);
            continue;
        }
        const int first = picture.picture_structure == 3 ? !picture.top_field_first
                                                         : picture.picture_structure == 2;
        fields.insert(fields.end(), {first, 1 - first});
        if (picture.picture_structure == 3 && picture.repeat_first_field)
            fields.push_back(first);
    }
    return fields;
}

int parity_breaks(const std::vector<int>& fields)
{
    int breaks = 0;
    for (size_t i = 1; i < fields.size(); ++i)
        breaks += fields[i] == fields[i - 1];
    return breaks;
}

parsed_stream parse_stream(std::span<const uint8_t> stream)
{
    parser parse;
    for (size_t at = find_start_code(stream, 0); at < stream.size();) {
        const size_t payload = at + start_code_size;
        const size_t next = find_start_code(stream, payload);
        parse.take(stream[payload - 1], {at, stream.subspan(payload, next - payload)});
        at = next;
    }
    return parse.finish(stream.size());
}

} // namespace tarvex::test

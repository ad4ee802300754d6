/*
 * Prepares pictures that arrive already compressed: it sizes and allocates their two queues,
 * parses a record's start codes, works out which stream the picture belongs to, and stores its
 * bytes. The scan comes first, since its offset splits the record into the headers before the
 * picture and the picture itself. The run tracker then compares those headers with state kept from
 * earlier pictures, so it must see pictures in display order. Storing comes last, because it
 * copies the picture's info, with the run and anchor count, into the frame, where reference
 * matching reads them.
 */
#include "encoder/copy/raw_intake.h"

#include "core/numeric.h"
#include "decoder/headers.h"

#include <algorithm>

namespace tarvex {
namespace {

// More than any level needs, and little enough for a 32-bit process.
constexpr int64_t max_fifo_size = int64_t{128} << 20;

// temporal_reference has 10 bits.
constexpr int temporal_reference_period = 1 << 10;

// At 8 Mbit/s, 25 frames per second, 10 slots and a VBV of 229376 bytes, capacity starts at 229376
// + 400000 = 629376. That is below four reserves (917504), so these are added, and one more
// reserve brings it to 1776256 bytes.
size_t fifo_size(const sequence_params& seq, int slot_count)
{
    const int64_t rate = seq.rc_mode == rc_kind::cbr ? seq.rates.bit_rate : seq.rates.max_bit_rate;
    const int64_t one_second = (rate + 7) / 8;
    const int64_t vbv_bytes = seq.vbv_buffer_bits() / 8;
    // The largest picture to expect, and so the most that is lost at the end of the ring.
    const int64_t reserve = std::min(vbv_bytes, one_second);

    int64_t capacity =
        vbv_bytes + trunc_to(static_cast<double>(one_second * slot_count) / seq.frame_rate_value);
    if (capacity < 4 * reserve)
        capacity += 4 * reserve;
    return static_cast<size_t>(std::clamp<int64_t>(capacity + reserve, 0, max_fifo_size));
}

// Reads 25 bits, so the caller must first make sure that the payload has four bytes.
time_code read_time_code(const syntax_unit& gop)
{
    bit_reader in(gop.payload());
    time_code code;
    code.drop_frame = in.get_bit();
    code.hours = in.get_bits(5);
    code.minutes = in.get_bits(6);
    in.flush_bits(1); // marker_bit
    code.seconds = in.get_bits(6);
    code.pictures = in.get_bits(6);
    return code;
}

// The drop-frame flag is left out: a code that has it set but counts nothing is still zero.
bool is_zero(const time_code& code)
{
    return code.hours == 0 && code.minutes == 0 && code.seconds == 0 && code.pictures == 0;
}

// A null pointer or a negative length becomes an empty span, in which the scan finds no picture.
byte_span bytes_of(const raw_picture_rec& record)
{
    if (!record.data || record.length < 0)
        return {};
    return {record.data, static_cast<size_t>(record.length)};
}

} // namespace

bool create_raw_queues(raw_queues& queues, const host_services& host, const sequence_params& seq,
                       int slot_count)
{
    const size_t size = fifo_size(seq, slot_count);
    if (!queues.raw_fifo_ref.allocate(size)) {
        host.err_printf("Cannot allocate memory for raw_fifo_ref");
        return false;
    }
    if (!queues.raw_fifo_B.allocate(size)) {
        host.err_printf("Cannot allocate memory for raw_fifo_B");
        return false;
    }
    return true;
}

std::optional<raw_picture_info> scan_raw_picture(const raw_picture_rec& record, bool pass_through)
{
    byte_span rest = bytes_of(record);
    bool starts_gop = false;
    bool closed_gop = false;
    std::optional<syntax_unit> unit;
    // Stops at the first picture header. Of several GOP headers before it, the last decides
    // whether the GOP is closed.
    while ((unit = next_start_code(rest)) && unit->code() != start_code::picture) {
        if (unit->code() == start_code::group) {
            starts_gop = true;
            closed_gop = read_closed_gop(*unit);
        }
    }
    if (!unit || unit->bytes.size() < min_picture_header_size)
        return std::nullopt;

    const picture_header header = read_picture_header(*unit);
    if (header.is(pic_type::none) || header.is(pic_type::d))
        return std::nullopt;
    closed_gop |= pass_through && (record.flags & TVX_RAW_CLOSED_GOP);
    return raw_picture_info{
        .type = header.picture_coding_type,
        .temporal_reference = header.temporal_reference,
        .starts_gop = starts_gop,
        .closed_gop = closed_gop && header.is(pic_type::i),
        .copy_unseen = pass_through && !(record.flags & TVX_RAW_DECODE),
        .raw_start_offset = static_cast<size_t>(unit->bytes.data() - record.data),
        .raw_bytes_left = unit->bytes.size() + rest.size(),
    };
}

// `info` must come from a scan of this same record, since its offset cuts the bytes in two here.
source_headers read_source_headers(const raw_picture_rec& record, const raw_picture_info& info)
{
    source_headers read;
    byte_span rest = bytes_of(record).first(info.raw_start_offset);
    while (const auto unit = next_start_code(rest)) {
        const byte_span payload = unit->payload();
        if (unit->code() == start_code::sequence_header && payload.size() >= 8) {
            // Sizes, aspect ratio, frame rate, bit rate, vbv_buffer_size, constrained_parameters.
            std::array<uint8_t, 14> fields{};
            std::copy_n(payload.begin(), 7, fields.begin());
            // Drops the last two bits, which belong to the quantiser matrices: the intra load flag
            // and the bit after it. Otherwise a stream that sends its matrices just once would
            // seem to change at its next sequence header.
            fields[7] = payload[7] & 0xfc;
            read.sequence = fields;
            read.nominal_rate = round_to(frame_rate_of(payload[3] & 0xf));
        } else if (is_extension(*unit, extension_id::sequence) && payload.size() >= 6) {
            // Bytes 8 to 13 hold the extension; they stay zero when none follows the sequence
            // header.
            if (read.sequence)
                std::copy_n(payload.begin(), 6, read.sequence->begin() + 8);
            read.progressive_sequence = payload[1] & 0x8;
        } else if (unit->code() == start_code::group && payload.size() >= 4) {
            read.gop_time = read_time_code(*unit);
        }
    }
    rest = bytes_of(record).subspan(info.raw_start_offset);
    // The picture header is the first unit and its coding extension the second. Without that
    // extension both flags stay false.
    for (int units = 0; units < 2; ++units) {
        const auto unit = next_start_code(rest);
        if (unit && is_extension(*unit, extension_id::picture_coding) &&
            unit->payload().size() >= 4) {
            read.top_field_first = unit->payload()[3] & 0x80;
            read.repeat_first_field = unit->payload()[3] & 0x2;
        }
    }
    return read;
}

// The order matters: the run is judged against the state before this picture, and the time offsets
// are taken before the picture's own fields are counted. `last_` changes at the very end, since
// the test for leading B pictures still needs the previous one.
void source_runs::place(raw_picture_info& picture, const source_headers& headers)
{
    const bool continued = continues(picture, headers);
    if (!continued) {
        // The first run gets number 1, which leaves 0 to mean that a picture has no run.
        ++runs_;
        anchors_ = 0;
        fields_ = 0;
        pictures_ = 0;
        repeats_ = false;
        sequence_.reset();
        nominal_rate_ = 0;
        progressive_sequence_ = false;
        time_offsets_.reset();
        zero_time_ = false;
    }
    if (headers.sequence) {
        sequence_ = headers.sequence;
        nominal_rate_ = headers.nominal_rate;
    }
    progressive_sequence_ = headers.progressive_sequence.value_or(progressive_sequence_);
    if (const auto offsets = time_offsets(picture, headers))
        time_offsets_ = offsets;
    // Updated after the offsets, which compare this GOP's time code with the previous GOP's.
    if (picture.starts_gop && headers.gop_time)
        zero_time_ = is_zero(*headers.gop_time);
    ++pictures_;
    repeats_ = repeats_ || headers.repeat_first_field;
    // A repeat adds one field to an interlaced sequence's frame. In a progressive sequence it
    // shows the whole frame twice, or three times with top_field_first set: 4 or 6 fields.
    if (!headers.repeat_first_field)
        fields_ += 2;
    else if (progressive_sequence_)
        fields_ += headers.top_field_first ? 6 : 4;
    else
        fields_ += 3;

    leading_ = !picture.starts_gop && picture.is(pic_type::b) &&
               (!continued || leading_ || leads_next_gop(picture));
    picture.leads_gop = leading_;
    picture.run = runs_;
    // For I B B P in a new run the counts are 0, 1, 1, 1. A B picture's forward reference is thus
    // the anchor with one less than its own count, and its backward reference the one with the
    // same count.
    picture.anchors_before = anchors_;
    if (is_anchor(picture.type))
        ++anchors_;
    last_ = picture;
}

bool source_runs::continues(const raw_picture_info& picture, const source_headers& headers) const
{
    if (runs_ == 0 || (headers.sequence && sequence_ && *headers.sequence != *sequence_) ||
        !continues_time(picture, headers))
        return false;
    // Wraps from 1023 to 0.
    const int next = (last_.temporal_reference + 1) % temporal_reference_period;
    // A GOP ends with an anchor in display order, and its successor counts from 0.
    if (picture.starts_gop)
        return leading_ ? picture.temporal_reference == next
                        : picture.temporal_reference == 0 && is_anchor(last_.type);
    return picture.temporal_reference == next || leads_next_gop(picture);
}

bool source_runs::continues_time(const raw_picture_info& picture,
                                 const source_headers& headers) const
{
    // Without two offsets to compare, the time codes cannot show a cut.
    const auto offsets = time_offsets(picture, headers);
    if (!offsets || !time_offsets_)
        return true;
    // The pictures before the I picture may repeat a field each. A time code counts pictures of
    // film only where they repeat fields.
    const int64_t slack = picture.temporal_reference + 1;
    const size_t counts = repeats_ || headers.repeat_first_field ? offsets->size() : 2;
    for (size_t i = 0; i < counts; ++i) {
        if (std::abs((*offsets)[i] - (*time_offsets_)[i]) <= slack)
            return true;
    }
    return false;
}

std::optional<std::array<int64_t, 4>> source_runs::time_offsets(const raw_picture_info& picture,
                                                                const source_headers& headers) const
{
    const int rate = headers.sequence ? headers.nominal_rate : nominal_rate_;
    // Some encoders leave every time code at zero.
    if (!picture.starts_gop || !headers.gop_time || rate == 0 ||
        (zero_time_ && is_zero(*headers.gop_time)))
        return std::nullopt;
    // Counted in fields, so that repeated single fields need no fractions.
    const int64_t fields = 2 * frames_of(*headers.gop_time, rate);
    // 3:2 pulldown shows four pictures of film in the time of five frames.
    const int film_rate = rate == 30 || rate == 60 ? rate * 4 / 5 : rate;
    const int64_t film = frames_of(*headers.gop_time, film_rate);
    return std::array<int64_t, 4>{
        fields - (fields_ - 2 * picture.temporal_reference), fields - fields_,
        2 * (film - (pictures_ - picture.temporal_reference)), 2 * (film - pictures_)};
}

bool source_runs::leads_next_gop(const raw_picture_info& picture) const
{
    return !picture.starts_gop && picture.is(pic_type::b) && picture.temporal_reference == 0 &&
           is_anchor(last_.type);
}

// On failure `frame` is left as it was.
bool store_raw_picture(raw_queues& queues, const host_services& host, const raw_picture_rec& record,
                       const raw_picture_info& info, frame_state& frame)
{
    if (record.flags & TVX_RAW_STORED) {
        host.err_printf("V019:A pre-encoded picture must come with its bytes (TVX_RAW_STORED).");
        return false;
    }
    // Widened before the addition, as a length near the top of its range would overflow.
    const int64_t raw_size = int64_t{record.length} + raw_record_overhead;
    const std::optional<raw_record> stored =
        queues.of(info.type).store(bytes_of(record), static_cast<size_t>(raw_size));
    if (!stored) {
        if (info.type == pic_type::b)
            host.err_printf("no free space in raw_fifo_B, requested");
        else
            host.err_printf("no free space in raw_fifo_ref, requested %d", saturate<int>(raw_size));
        return false;
    }
    frame.raw_data = *stored;
    // The type must stay as stored: the release picks the queue to consume from by it.
    frame.raw_info = info;
    frame.set(frame_flag::pre_encoded);
    return true;
}

} // namespace tarvex

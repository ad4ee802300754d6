/*
 * Takes in a compressed picture: scans its record up to the first picture header, finds its place
 * in the source stream and queues its bytes until it is coded. scan_raw_picture comes first, and
 * source_runs::place and store_raw_picture work on its result. source_runs compares a picture with
 * the one placed just before it, so it has to see them in display order. A refusal is passed back
 * to the caller, and a frame becomes a pre-encoded one only when its bytes are in the queue.
 */
#include "encoder/raw_intake.h"

#include "core/numeric.h"
#include "decoder/headers.h"

#include <algorithm>

namespace tarvex {
namespace {

// More than any level needs, and little enough for a 32-bit process.
constexpr int64_t max_fifo_size = int64_t{128} << 20;

// temporal_reference has 10 bits.
constexpr int temporal_reference_period = 1 << 10;

size_t fifo_size(const sequence_params& seq, int slot_count)
{
    const int64_t rate = seq.rc_mode == rc_kind::cbr ? seq.rates.bit_rate : seq.rates.max_bit_rate;
    const int64_t one_second = (rate + 7) / 8;
    const int64_t vbv_bytes = seq.vbv_buffer_bits() / 8;
    // The largest picture to expect, and so the most that is lost at the end of the ring.
    const int64_t reserve = std::min(vbv_bytes, one_second);

    // At 8,000,000 bit/s, a VBV of 1,835,008 bits, 25 slots and 25 frames a second this is 229,376
    // + 1,000,000 bytes. That exceeds four reserves (917,504), so only the one reserve is added
    // below, which makes 1,458,752. A small pool falls short of four reserves and gets that much
    // on top.
    int64_t capacity =
        vbv_bytes + trunc_to(static_cast<double>(one_second * slot_count) / seq.frame_rate_value);
    if (capacity < 4 * reserve)
        capacity += 4 * reserve;
    return static_cast<size_t>(std::clamp<int64_t>(capacity + reserve, 0, max_fifo_size));
}

byte_span bytes_of(const raw_picture_rec& record)
{
    // In an empty span the scan finds no start code, so such a record is turned down there.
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
    // Only GOP headers ahead of the picture count, and the last of them decides whether the GOP is
    // closed.
    while ((unit = next_start_code(rest)) && unit->code() != start_code::picture) {
        if (unit->code() == start_code::group) {
            starts_gop = true;
            closed_gop = read_closed_gop(*unit);
        }
    }
    // Checked before the header is read, so a record that ends within it is refused.
    if (!unit || unit->bytes.size() < min_picture_header_size)
        return std::nullopt;

    const picture_header header = read_picture_header(*unit);
    if (header.is(pic_type::none) || header.is(pic_type::d))
        return std::nullopt;
    closed_gop |= pass_through && (record.flags & TVX_RAW_CLOSED_GOP);
    // The offset parts the leading headers from the picture itself, and admit_raw_picture splits
    // the queued bytes there.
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

void source_runs::place(raw_picture_info& picture)
{
    // Rests on `last_` and the old `leading_`, so neither may be updated before it.
    const bool continued = continues(picture);
    if (!continued) {
        ++runs_;
        anchors_ = 0;
    }
    leading_ = !picture.starts_gop && picture.is(pic_type::b) &&
               (!continued || leading_ || leads_next_gop(picture));
    picture.run = runs_;
    // Taken before the count goes up, so an anchor does not count itself.
    picture.anchors_before = anchors_;
    if (is_anchor(picture.type))
        ++anchors_;
    last_ = picture;
}

bool source_runs::continues(const raw_picture_info& picture) const
{
    if (runs_ == 0)
        return false;
    // 1023 is followed by 0.
    const int next = (last_.temporal_reference + 1) % temporal_reference_period;
    // A GOP ends with an anchor in display order, and its successor counts from 0.
    if (picture.starts_gop)
        return leading_ ? picture.temporal_reference == next
                        : picture.temporal_reference == 0 && is_anchor(last_.type);
    return picture.temporal_reference == next || leads_next_gop(picture);
}

bool source_runs::leads_next_gop(const raw_picture_info& picture) const
{
    return !picture.starts_gop && picture.is(pic_type::b) && picture.temporal_reference == 0 &&
           is_anchor(last_.type);
}

bool store_raw_picture(raw_queues& queues, const host_services& host, const raw_picture_rec& record,
                       const raw_picture_info& info, frame_state& frame)
{
    if (record.flags & TVX_RAW_STORED) {
        host.err_printf("V019:A pre-encoded picture must come with its bytes (TVX_RAW_STORED).");
        return false;
    }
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
    // The frame is left untouched until the queue has accepted the bytes.
    frame.raw_data = *stored;
    frame.raw_info = info;
    frame.set(frame_flag::pre_encoded);
    return true;
}

} // namespace tarvex

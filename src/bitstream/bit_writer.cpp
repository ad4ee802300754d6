/*
 * Packs bit fields into bytes and copies runs of bytes into chunks that the stream lends. Single
 * bytes go through put_byte and runs through claim; both turn to next_chunk when the chunk is
 * missing or has no room, which commits what is there and borrows again. A refused chunk or a
 * short commit sets failed_, and from then on no byte is stored.
 */
#include "bitstream/bit_writer.h"

#include "core/syntax.h"

#include <algorithm>
#include <array>

namespace tarvex {
namespace {

constexpr uint32_t announced_user_data_bytes = 3;

constexpr uint32_t record_size(uint32_t code)
{
    switch (code) {
    case start_code::picture:
        return sizeof(bs_picture_start_info);
    case start_code::user_data:
        return announced_user_data_bytes;
    case start_code::sequence_header:
        return sizeof(bs_sequence_info);
    case start_code::group:
        return sizeof(bs_gop_header_info);
    default:
        return 0;
    }
}

} // namespace

bool bit_writer::open(bufstream& stream)
{
    *this = {};
    chunk_size_ = stream.chunk_size(&stream);
    if (chunk_size_ < TVX_MIN_CHUNK_SIZE)
        return false;
    // Set only after the size check, so a refused stream leaves the writer closed.
    stream_ = &stream;
    return true;
}

bool bit_writer::close()
{
    commit();
    stream_ = nullptr;
    chunk_ = nullptr;
    return !failed_;
}

void bit_writer::put_bits(uint32_t value, int count)
{
    // Up to 7 bits wait and 32 may join them, hence 64 bits. With 3 waiting and 10 new, 13 are
    // held: one byte goes out from bit 5 up, and 5 bits stay. The casts cut off older bits above.
    const uint64_t bits = uint64_t{pending_} << count | (value & ((uint64_t{1} << count) - 1));
    for (pending_count_ += count; pending_count_ >= 8; pending_count_ -= 8)
        put_byte(static_cast<uint8_t>(bits >> (pending_count_ - 8)));
    pending_ = static_cast<uint8_t>(bits);
    bit_count_ += count;
}

void bit_writer::put_data(std::span<const uint8_t> data)
{
    while (!data.empty() && !failed_) {
        const std::span<uint8_t> room = claim(data.size());
        std::copy_n(data.begin(), room.size(), room.begin());
        data = data.subspan(room.size());
    }
}

void bit_writer::put_fill(uint64_t count, uint8_t byte)
{
    while (count > 0 && !failed_) {
        const std::span<uint8_t> room = claim(count);
        std::ranges::fill(room, byte);
        count -= room.size();
    }
}

void bit_writer::put_start_code(uint32_t code, const void* record)
{
    align();
    announce(used_, code, record, record_size(code));
    put_data(std::array<uint8_t, 4>{0, 0, 1, static_cast<uint8_t>(code)});
}

void bit_writer::end_picture(const bs_picture_info& record)
{
    align();
    // The stream must have the picture's last byte before it gets the record.
    next_chunk();
    send_info(BS_INFO_PICTURE, record);
}

bool bit_writer::ensure_room(uint64_t size)
{
    if (!chunk_ || size >= chunk_size_ - used_)
        next_chunk();
    return !failed_;
}

void bit_writer::announce(uint32_t offset, uint32_t id, const void* record, uint32_t size)
{
    if (stream_ && stream_->info)
        stream_->info(stream_, offset, id, const_cast<void*>(record), size);
}

void bit_writer::put_byte(uint8_t byte)
{
    if (!chunk_ || used_ == chunk_size_)
        next_chunk();
    if (!failed_)
        chunk_[used_++] = byte;
}

// Takes `size` bytes of a chunk, or the whole of one that is too small; none after a failure.
std::span<uint8_t> bit_writer::claim(uint64_t size)
{
    if (!ensure_room(size))
        return {};
    // Either the size fits behind used_ or ensure_room has left an empty chunk, so the span cannot
    // pass the end.
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(size, chunk_size_));
    const std::span room{chunk_ + used_, count};
    used_ += count;
    bit_count_ += int64_t{count} * 8;
    return room;
}

void bit_writer::commit()
{
    if (used_ == 0)
        return;
    // used_ grows only while nothing has failed, so this assignment cannot wipe out an earlier
    // failure.
    failed_ = stream_->commit(stream_, used_) != used_;
    chunk_ = nullptr;
    used_ = 0;
}

void bit_writer::next_chunk()
{
    commit();
    // A chunk that is still here had nothing to commit, and is used again.
    if (chunk_ || failed_)
        return;
    chunk_ = stream_ ? stream_->get_write_ptr(stream_, chunk_size_) : nullptr;
    failed_ = !chunk_;
}

} // namespace tarvex

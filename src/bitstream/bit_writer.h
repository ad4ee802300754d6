// Bit fields, start codes and data, written into chunks that are borrowed from a bufstream.
#pragma once

#include <tarvex/bufstream.h>

#include <cstdint>
#include <span>

namespace tarvex {

// Bits go out most significant first. Once borrowing or committing a chunk has failed, every write
// is dropped until the writer is opened again. The bytes do not depend on the size of the chunks.
class bit_writer {
public:
    // Fails when the stream's chunks are smaller than TVX_MIN_CHUNK_SIZE. Their size is asked for
    // only here.
    [[nodiscard]] bool open(bufstream& stream);

    // Commits the whole bytes that are left and lets go of the stream. The result tells whether the
    // stream took everything that was ever written. Harmless on a writer that is not open.
    [[nodiscard]] bool close();

    // The low `count` bits of `value`, from 0 to 32.
    void put_bits(uint32_t value, int count);
    void put_flag(bool flag) { put_bits(flag, 1); }
    void put_marker() { put_flag(true); }

    // Completes the byte with zeros.
    void align() { put_bits(0, -pending_count_ & 7); }

    // These two need an aligned writer.
    void put_data(std::span<const uint8_t> data);
    void put_fill(uint64_t count, uint8_t byte);

    // Aligns, announces the code (one of `start_code`) with its record, and writes it.
    void put_start_code(uint32_t code, const void* record = nullptr);

    // Aligns, commits everything, and then sends the picture's record.
    void end_picture(const bs_picture_info& record);

    // Moves on to a fresh chunk unless `size` bytes fit into this one. Writing more is always safe;
    // this is how a caller learns of a failed stream before it starts on something.
    [[nodiscard]] bool ensure_room(uint64_t size);

    // Hands a record to the stream's information operation.
    template <class Record>
    void send_info(uint32_t id, const Record& record, uint32_t offset = 0)
    {
        announce(offset, id, &record, sizeof record);
    }

    bool is_open() const { return stream_ != nullptr; }
    bool failed() const { return failed_; }
    int64_t bit_count() const { return bit_count_; }
    int64_t byte_count() const { return bit_count_ >> 3; }
    // The bytes that are written but not committed.
    uint32_t chunk_offset() const { return used_; }

private:
    void announce(uint32_t offset, uint32_t id, const void* record, uint32_t size);
    void put_byte(uint8_t byte);
    std::span<uint8_t> claim(uint64_t size);
    void commit();
    void next_chunk();

    bufstream* stream_ = nullptr;
    uint8_t* chunk_ = nullptr;
    uint32_t chunk_size_ = 0;
    uint32_t used_ = 0;
    uint8_t pending_ = 0; // the byte being built, in its low `pending_count_` bits
    int pending_count_ = 0;
    int64_t bit_count_ = 0;
    bool failed_ = false;
};

} // namespace tarvex

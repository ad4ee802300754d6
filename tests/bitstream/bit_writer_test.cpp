/*
 * Compares the bit writer and bit packer with a model that stores one bit at a time, and checks
 * how they and the memory stream deal with chunks, failures and full targets. The random tests
 * feed the same calls to both sides and compare bytes and bit counts, with fixed seeds so that a
 * failure repeats. The remaining tests set up a host or stream with a small chunk or capacity, to
 * force a commit or an error at a known byte.
 */
#include "bitstream/bit_writer.h"

#include "bitstream/bit_packer.h"
#include "bitstream/memory_bufstream.h"
#include "core/syntax.h"
#include "support/encoder_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace tarvex::test {
namespace {

using bytes = std::vector<uint8_t>;

// The slowest and plainest way to write bits.
struct bit_model {
    bytes data;
    size_t count = 0;

    void put(uint32_t value, int length)
    {
        // The highest bit goes first. A new byte starts as zero, so only ones need to be set, and
        // a length of 0 writes nothing. Three bits 101 give 0xa0.
        for (int bit = length - 1; bit >= 0; --bit, ++count) {
            data.resize(count / 8 + 1);
            data.back() |= (value >> bit & 1) << (7 - count % 8);
        }
    }
    void align() { count = 8 * data.size(); }
};

TEST(bit_writer, every_chunk_size_gives_the_same_bytes_and_positions)
{
    for (const uint32_t chunk_size : {16, 17, 31, 64, 1000, 65536}) {
        SCOPED_TRACE(chunk_size);
        output_stream host(chunk_size);
        bit_writer writer;
        ASSERT_TRUE(writer.open(host));
        bit_model model;
        std::vector<size_t> start_codes;
        std::mt19937 random(1);

        for (int step = 0; step < 2000; ++step) {
            // The value keeps bits above `length`, so the writer has to ignore them. The packer
            // test below masks its values first.
            const uint32_t value = random();
            const int length = static_cast<int>(random() % 33);
            writer.put_bits(value, length);
            model.put(value, length);

            const unsigned choice = random() % 16;
            if (choice > 3)
                continue;
            // The model is aligned before the start code but the writer is not, so put_start_code
            // must align by itself. The other choices call align() explicitly.
            model.align();
            if (choice == 0) {
                start_codes.push_back(model.data.size());
                writer.put_start_code(start_code::extension);
                model.put(start_code::extension, 32);
                continue;
            }
            writer.align();
            // Up to 69 bytes, more than the four smallest chunks hold, so one call has to cross
            // chunk borders.
            bytes data(random() % 70, static_cast<uint8_t>(value));
            if (choice == 1) {
                writer.put_fill(data.size(), static_cast<uint8_t>(value));
            } else {
                std::ranges::generate(data, std::ref(random));
                ASSERT_TRUE(choice == 2 || writer.ensure_room(data.size()));
                writer.put_data(data);
            }
            for (const uint8_t byte : data)
                model.put(byte, 8);
            ASSERT_EQ(writer.bit_count(), static_cast<int64_t>(model.count));
        }
        writer.align();
        ASSERT_TRUE(writer.close());

        EXPECT_EQ(host.bytes, model.data);
        std::vector<size_t> announced;
        for (const auto& note : host.notifications)
            announced.push_back(note.position);
        EXPECT_EQ(announced, start_codes);
    }
}

TEST(bit_writer, a_picture_is_committed_before_its_record_is_sent)
{
    output_stream host;
    bit_writer writer;
    ASSERT_TRUE(writer.open(host));
    writer.put_bits(0b101, 3);
    bs_picture_info record{};
    record.size = 77;
    writer.end_picture(record);

    EXPECT_EQ(host.bytes, bytes{0xa0});
    EXPECT_EQ(host.notifications.at(0).position, 1u);
    EXPECT_EQ(host.records<bs_picture_info>(BS_INFO_PICTURE).at(0).size, 77);
}

// A refused open leaves nothing to close, so close() succeeds. After a good open the size must not
// be asked for again, which the replaced callback turns into a failure.
TEST(bit_writer, the_chunk_size_is_checked_and_taken_once)
{
    bit_writer writer;
    output_stream too_small(TVX_MIN_CHUNK_SIZE - 1);
    EXPECT_FALSE(writer.open(too_small));
    EXPECT_TRUE(writer.close());

    output_stream host(32);
    ASSERT_TRUE(writer.open(host));
    host.chunk_size = [](bufstream*) -> uint32_t {
        ADD_FAILURE() << "asked again";
        return 1;
    };
    writer.put_fill(100, 7);
    EXPECT_TRUE(writer.close());
    EXPECT_EQ(host.bytes, bytes(100, 7));
}

TEST(bit_writer, failures_are_sticky_and_reported)
{
    bit_writer writer;
    output_stream host(16);

    // Of 21 bytes the first chunk takes 16 and 5 wait in the second. Nothing has failed until
    // close() commits those and reaches 21, one over the capacity.
    host.capacity = 20;
    ASSERT_TRUE(writer.open(host));
    writer.put_fill(21, 1);
    EXPECT_FALSE(writer.failed());
    EXPECT_FALSE(writer.close()) << "the last commit failed";

    host.bytes.clear();
    ASSERT_TRUE(writer.open(host));
    writer.put_fill(40, 2);
    // The second chunk has failed by now, at 32 bytes of 20. Even with room again, the start code
    // must not reach the host, so only the first 16 bytes remain.
    host.capacity = SIZE_MAX;
    writer.put_start_code(start_code::sequence_end);
    EXPECT_FALSE(writer.ensure_room(1));
    EXPECT_FALSE(writer.close());
    EXPECT_EQ(host.bytes, bytes(16, 2)) << "nothing may follow a gap";

    host.bytes.clear();
    host.get_write_ptr = [](bufstream*, uint32_t) -> uint8_t* { return nullptr; };
    // Reopening clears the old failure. With no memory to write to, bits are still counted but
    // none are delivered.
    ASSERT_TRUE(writer.open(host));
    writer.put_bits(0, 24);
    EXPECT_EQ(writer.bit_count(), 24);
    EXPECT_FALSE(writer.close());
    EXPECT_TRUE(host.bytes.empty());
}

TEST(bit_packer, packs_fields_of_every_length)
{
    bytes memory(5000, 0xff);
    bit_packer packer(memory.data());
    bit_model model;
    std::mt19937 random(2);
    for (int step = 0; step < 1000; ++step) {
        const int length = static_cast<int>(random() % 33);
        const auto value = static_cast<uint32_t>(random() & ((uint64_t{1} << length) - 1));
        packer.put({value, length});
        model.put(value, length);
        if (step % 37 == 0) {
            packer.align();
            model.align();
        }
        ASSERT_EQ(packer.bits_since(memory.data()), static_cast<int64_t>(model.count));
    }
    memory.resize(model.data.size());
    EXPECT_EQ(memory, model.data);
}

TEST(memory_bufstream, without_a_target_it_holds_one_chunk_that_can_grow)
{
    memory_bufstream stream;
    const bytes data{1, 2, 3, 4, 5, 6};
    static std::string complaint;
    // The size is one above the largest int, and the message shows it capped at that. `complaint`
    // is static so that a lambda without captures can set it.
    EXPECT_FALSE(stream.init(uint64_t{1} << 31, {}, [](const char* text) { complaint = text; }));
    EXPECT_EQ(complaint, "Unable to allocate memory for bitstream buffer=2147483647");
    ASSERT_TRUE(stream.init(8));
    EXPECT_EQ(stream.put_bytes(&stream, data.data(), 6), 6u);
    EXPECT_EQ(stream.free_bytes(&stream), 2);
    EXPECT_EQ(stream.get_write_ptr(&stream, 3), nullptr);

    // The failed growth must leave the stream usable. The next one adds to the 8 bytes, giving
    // 100'008, and keeps the six already stored.
    EXPECT_FALSE(stream.grow(uint64_t{1} << 32));
    ASSERT_TRUE(stream.grow(100'000));
    EXPECT_EQ(stream.chunk_size(&stream), 100'008u);
    EXPECT_TRUE(std::ranges::equal(stream.contents(), data));
    EXPECT_EQ(stream.get_write_ptr(&stream, 3), stream.chunk().data() + 6);
}

TEST(memory_bufstream, delivers_full_chunks_until_its_target_is_full)
{
    bytes target(40);
    memory_bufstream stream;
    ASSERT_TRUE(stream.init(16, target));
    bit_writer writer;
    ASSERT_TRUE(writer.open(stream));
    writer.put_fill(35, 9);
    ASSERT_TRUE(writer.close());

    uint32_t delivered = 0;
    // Two bytes are too few for the count, so `delivered` stays 0.
    stream.info(&stream, 0, BS_INFO_FLUSH, &delivered, 2);
    EXPECT_EQ(delivered, 0u);
    stream.info(&stream, 0, BS_INFO_FLUSH, &delivered, sizeof delivered);
    EXPECT_EQ(delivered, 35u);

    const bytes more(16, 9);
    // The target has 40 - 35 = 5 bytes left. Six fit into the chunk and are accepted; the shortage
    // shows only when the next call has to deliver them.
    EXPECT_EQ(stream.put_bytes(&stream, more.data(), 6), 6u);
    EXPECT_EQ(stream.put_bytes(&stream, more.data(), 16), 0u) << "six bytes do not fit into five";
    EXPECT_EQ(stream.put_bytes(&stream, more.data(), 5), 5u);
    stream.finish(&stream, 0);
    EXPECT_EQ(target, bytes(40, 9));
}

} // namespace
} // namespace tarvex::test

/*
 * Stores records in a ring of fixed size and hands them back for consumption, first on one thread
 * to pin down the exact limits, then with a second thread consuming older records while new ones
 * are stored. Each record is one unbroken run of bytes.
 */
#include "encoder/copy/raw_fifo.h"

#include "core/worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace tarvex {
namespace {

std::optional<raw_record> store(raw_fifo& fifo, size_t size, uint8_t value = 0)
{
    return fifo.store(std::vector<uint8_t>(size, value), size);
}

TEST(raw_fifo, a_wrapped_record_that_fits_exactly_leaves_it_full)
{
    raw_fifo fifo;
    ASSERT_TRUE(fifo.allocate(100));
    const raw_record first = *store(fifo, 30);
    const raw_record second = *store(fifo, 60);
    fifo.raw_fifo_consume(first);

    // Bytes 0 to 29 are free again and 90 to 99 still are. A record is not split, so 31 bytes fit
    // nowhere, while 30 fill the front exactly.
    EXPECT_FALSE(store(fifo, 31));
    const std::optional<raw_record> wrapped = store(fifo, 30);
    ASSERT_TRUE(wrapped);
    EXPECT_FALSE(store(fifo, 1));

    fifo.raw_fifo_consume(second);
    fifo.raw_fifo_consume(*wrapped);
    // Once emptied, it takes a record of its whole capacity again, wherever the last one ended.
    EXPECT_FALSE(store(fifo, 101));
    EXPECT_TRUE(store(fifo, 100));
}

TEST(raw_fifo, records_stay_intact_while_another_thread_consumes_older_ones)
{
    struct batch {
        raw_fifo fifo;
        std::vector<raw_record> records;
        int spoilt = 0;
    } older;
    ASSERT_TRUE(older.fifo.allocate(1000));
    const auto check_and_consume = [](void* argument) {
        auto& given = *static_cast<batch*>(argument);
        for (const raw_record& record : given.records) {
            // Each record is filled with its own size, so the size is also the byte to expect; a
            // record with any other byte adds 1.
            given.spoilt +=
                std::ranges::count(record.bytes, record.bytes.size()) != std::ssize(record.bytes);
            given.fifo.raw_fifo_consume(record);
        }
    };

    std::mt19937 random(1);
    worker consumer;
    size_t stored = 0;
    for (int round = 0; round < 500; ++round) {
        ASSERT_TRUE(consumer.start(check_and_consume, &older));
        std::vector<raw_record> newer;
        for (int i = 0; i < 6; ++i) {
            // Sizes run from 1 to 250, so they fit the byte value.
            const auto size = static_cast<uint8_t>(1 + random() % 250);
            if (const auto record = store(older.fifo, size, size))
                newer.push_back(*record);
        }
        consumer.wait();
        stored += newer.size();
        // The consumer reads older.records, so the list may be replaced only after the wait.
        older.records = newer;
    }
    EXPECT_EQ(older.spoilt, 0);
    // Guards against passing with hardly anything stored, as a refused store is simply left out.
    EXPECT_GT(stored, 1000u);
}

} // namespace
} // namespace tarvex

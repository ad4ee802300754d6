// How far the search of each macroblock row of a picture has come.
#pragma once

#include "core/memory.h"
#include "core/sequence_params.h"
#include "platform/thread.h"

#include <array>
#include <atomic>

namespace tarvex {

// Lets the rows of one band be searched by several threads at once, each row a little behind the
// row above it, whose results it reads. The rows of each band are handed out one at a time from
// the top, so that a band of many rows need not hold up the whole picture.
class row_progress {
public:
    // Without it, a single thread takes every row in order.
    [[nodiscard]] bool allocate(const allocator& memory, int rows)
    {
        return rows_.allocate(memory, static_cast<uint64_t>(rows));
    }

    // Before a picture, while no thread searches: nothing has been handed out or searched.
    void restart()
    {
        next_.value.store(0, std::memory_order_relaxed);
        for (counter& band : bands_)
            band.value.store(0, std::memory_order_relaxed);
        for (counter& row : rows_)
            row.value.store(0, std::memory_order_relaxed);
    }

    // The place in the band of its next row that no thread has taken, counting from 0 for each
    // picture, and on beyond the band's last row.
    int take_row(int band) { return bands_[band].value.fetch_add(1, std::memory_order_relaxed); }
    int rows_taken(int band) const { return bands_[band].value.load(std::memory_order_relaxed); }

    // The number of the next piece of other work, counting from 0 for each picture.
    int take() { return next_.value.fetch_add(1, std::memory_order_relaxed); }

    // The results of the row's first `columns` macroblocks are complete.
    void passed(int row, int columns)
    {
        if (rows_)
            rows_[row].value.store(columns, std::memory_order_release);
    }

    // Returns when the row has passed at least `columns` macroblocks, with how far it has.
    int await(int row, int columns) const
    {
        if (!rows_)
            return columns;
        // A thread that has a row of its own is hardly ever more than a macroblock behind.
        constexpr int patience = 1000;
        const std::atomic<int>& passed = rows_[row].value;
        int seen = passed.load(std::memory_order_acquire);
        for (int spins = 0; seen < columns; seen = passed.load(std::memory_order_acquire)) {
            if (++spins < patience)
                spin_pause();
            else
                nap();
        }
        return seen;
    }

private:
    // Each on a cache line of its own, since each is written by another thread.
    struct alignas(cache_line) counter {
        std::atomic<int> value = 0;
    };

    buffer<counter> rows_;
    std::array<counter, max_workers> bands_;
    counter next_;
};

} // namespace tarvex

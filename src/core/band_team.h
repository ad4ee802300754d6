// The threads that work on the bands of a picture.
#pragma once

#include "core/sequence_params.h"
#include "core/worker.h"

#include <array>
#include <span>

namespace tarvex {

// One team serves motion estimation and slice coding in turn. A band then finds its predictions in
// its own core's cache, and its thread still awake from the stage before.
class band_team {
public:
    // Runs `job` on every band, and returns when all are done. False when the system has no thread
    // to give, and some bands were left out.
    template <class Band>
    [[nodiscard]] bool run(void (*job)(void* band), std::span<Band> bands)
    {
        const int others = static_cast<int>(bands.size()) - 1;
        started_ = 0;
        while (started_ < others && workers_[started_].start(job, &bands[started_]))
            ++started_;
        // The last band is the largest, so taking it here hides the others' delay in starting.
        if (started_ == others)
            job(&bands.back());
        for (worker& each : std::span(workers_).first(started_))
            each.wait();
        return started_ == others;
    }

    // In the last run, the caller's own included.
    int threads_running() const { return started_ + 1; }

private:
    std::array<worker, max_workers - 1> workers_;
    int started_ = 0;
};

} // namespace tarvex

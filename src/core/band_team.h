// The threads that work on the bands of a picture.
#pragma once

#include "core/sequence_params.h"
#include "core/worker.h"

#include <array>
#include <cstddef>
#include <span>

namespace tarvex {

// The bands [first, end), which one thread takes in turn.
struct band_group {
    int first = 0;
    int end = 0;
};

// The last band is the largest, and goes alone to the caller. The bands before it go in order to
// as few threads as can each take them in fewer rows than the last, but one band alone: waking a
// thread costs more than a band of a small picture, and a thread that wakes a little after the
// caller still finishes with it. `band_rows` holds the height of each band; the result is the
// number of groups.
int group_bands(std::span<const int> band_rows, std::span<band_group, max_workers> groups);

// One team serves motion estimation and slice coding in turn. Between two runs every worker sleeps.
class band_team {
public:
    band_team();
    band_team(const band_team&) = delete;
    band_team& operator=(const band_team&) = delete;

    // Runs `job` on every band, and returns when all are done. False when the system has no thread
    // to give: then no band has run.
    template <class Band>
    [[nodiscard]] bool run(void (*job)(void* band), std::span<Band> bands)
    {
        return run_bands({job, bands.data(), sizeof(Band), static_cast<int>(bands.size())});
    }

    // In the last run, the caller's own included.
    int threads_running() const { return ready_ + 1; }

private:
    struct assignment {
        void (*job)(void* band) = nullptr;
        void* bands = nullptr;
        size_t stride = 0;
        int count = 0;

        void run(int band) const { job(static_cast<std::byte*>(bands) + band * stride); }
    };

    struct member {
        band_team* team;
        int index;
    };

    // Waking a sleeping thread costs its waker a call into the system. Each woken worker wakes
    // this many more, so that the caller pays for few of them and all are awake after a few steps.
    static constexpr int fan_out = 2;

    [[nodiscard]] bool run_bands(const assignment& work);
    // The caller is parent -1.
    void wake_children(int parent);
    static void take_part(void* call);

    std::array<worker, max_workers - 1> workers_;
    std::array<member, max_workers - 1> members_{};
    assignment work_;
    int ready_ = 0;
};

} // namespace tarvex

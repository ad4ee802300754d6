#include "core/band_team.h"

namespace tarvex {

int group_bands(std::span<const int> band_rows, std::span<band_group, max_workers> groups)
{
    const int last = static_cast<int>(band_rows.size()) - 1;
    int count = 0;
    for (int first = 0; first < last;) {
        int end = first + 1;
        for (int rows = band_rows[first]; end < last && rows + band_rows[end] < band_rows[last];)
            rows += band_rows[end++];
        groups[count++] = {first, end};
        first = end;
    }
    groups[count++] = {last, last + 1};
    return count;
}

band_team::band_team()
{
    for (int i = 0; i < std::ssize(members_); ++i)
        members_[i] = {this, i};
}

bool band_team::run_bands(const assignment& work)
{
    // Every thread is made before any is woken, so that only the caller can meet a failure.
    const int others = work.count - 1;
    ready_ = 0;
    while (ready_ < others && workers_[ready_].prepare())
        ++ready_;
    if (ready_ < others)
        return false;

    work_ = work;
    wake_children(-1);
    // The last band is the largest, so taking it here hides the others' delay in waking.
    work_.run(others);
    // A worker is woken by one with a lower number, which has been waited for by then.
    for (worker& each : std::span(workers_).first(others))
        each.wait();
    return true;
}

void band_team::wake_children(int parent)
{
    const int others = work_.count - 1;
    for (int child = fan_out * (parent + 1); child < others && child < fan_out * (parent + 2);
         ++child) {
        // The thread has been made, so this cannot fail.
        [[maybe_unused]] const bool started = workers_[child].start(take_part, &members_[child]);
    }
}

void band_team::take_part(void* call)
{
    const auto [team, index] = *static_cast<const member*>(call);
    team->wake_children(index);
    team->work_.run(index);
}

} // namespace tarvex

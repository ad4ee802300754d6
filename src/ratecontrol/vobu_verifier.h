// Keeps GOPs from ending where DVD-Video could not group them into units of 0.4 to 1 second.
#pragma once

namespace tarvex {

enum class gop_end { must_not = -1, may = 0, must = 1 };

// Lengths are in frames. A default-constructed verifier allows everything.
class vobu_verifier {
public:
    vobu_verifier() = default;
    explicit vobu_verifier(double frame_rate);

    // The next GOP starts a unit.
    void reset() { open_sum_ = 0; }

    // Adds a finished GOP. False when that closes a unit which is too short, or fits into none.
    bool push(int gop_length);

    // Whether the current GOP may end after that many frames.
    gop_end query(int distance) const;

    int unit_min() const { return unit_min_; }
    int unit_max() const { return unit_max_; }
    // Frames in the GOPs that form no unit yet.
    int open_frames() const { return open_sum_; }

private:
    int unit_min_ = 0;
    int unit_max_ = 0; // 0: not active
    int open_sum_ = 0; // of the GOPs that form no unit yet
};

} // namespace tarvex

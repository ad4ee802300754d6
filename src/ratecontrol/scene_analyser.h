// The look-ahead scene analysers, which the intake shows each frame to on the host's thread.
#pragma once

#include "core/frame_slot.h"
#include "core/memory.h"

#include <tarvex/frame.h>

#include <array>
#include <cstdint>

namespace tarvex {

// Compares pictures reduced to one sample per macroblock. Looking two frames ahead, it tells a cut
// from a flash.
class thumbnail_matcher {
public:
    [[nodiscard]] bool allocate(const allocator& memory, int mb_columns, int mb_rows);

    // Writes the verdict of the frame two before this one. A null frame only does that.
    void push(frame_slot* frame, const analysis_hook* hook);

private:
    struct entry {
        buffer<uint8_t> thumbnail;
        frame_slot* frame = nullptr; // until it has its verdict
        analysis_hook verdict{};
    };

    entry& back(unsigned frames) { return entries_[(newest_ - frames) % entries_.size()]; }
    int score_against(unsigned frames_back);
    void judge_newest();

    std::array<entry, 4> entries_;
    unsigned newest_ = 0;
    int columns_ = 0;
    int rows_ = 0;
};

// Finds jumps in the luma histogram that are large against the recent ones.
class histogram_scene_cut {
public:
    histogram_scene_cut() = default;
    histogram_scene_cut(int width, int height);

    bool test(const plane_desc& luma);

private:
    std::array<int32_t, 256> previous_{};
    int64_t sad_floor_ = 0;
    int64_t avg_sad_ = 0;
    int64_t avg_rel_ = 0;
};

enum class analyser_kind { none, thumbnail, histogram };

// The one that TVX_FEATURE_ bits ask for. The second of two passes runs none.
analyser_kind chosen_analyser(const sequence_params& seq);

class scene_analyser {
public:
    [[nodiscard]] bool init(const allocator& memory, analyser_kind kind,
                            const sequence_params& seq);

    // How many of the newest frames must not be dispatched yet.
    int lag() const { return kind_ == analyser_kind::none ? 0 : 2; }

    // For every frame that is queued, once its planes and flags are set. `hook` may be null. The
    // slot's `scene` is final `lag()` frames later.
    void push(frame_slot& frame, const analysis_hook* hook);

    // At the end of the stream, once: settles the verdicts of the frames still held back.
    void flush();

private:
    analyser_kind kind_ = analyser_kind::none;
    thumbnail_matcher matcher_;
    histogram_scene_cut histogram_;
};

// 0 for pictures that match, up to 255. Both are `width` by `height` samples without padding.
int thumbnail_match_score(const uint8_t* a, const uint8_t* b, int width, int height);

} // namespace tarvex

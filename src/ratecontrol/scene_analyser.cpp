/*
 * Marks scene changes in frames as they are pushed, by comparing thumbnails, by comparing luma
 * histograms, or from the host's hook alone. The thumbnail way holds frames back, because a later
 * frame can turn a change into a flash; `flush` must follow the last frame to bring their verdicts
 * out. The other two ways finish a frame within its own `push`. Both measures compare with state
 * left by earlier frames, so frames must be pushed in display order, one call each.
 */
#include "ratecontrol/scene_analyser.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

namespace tarvex {
namespace {

constexpr int match_radius = 2;    // how far a thumbnail sample may have moved
constexpr int match_tolerance = 5; // the mean difference that makes the highest score
constexpr int cut_score = 128;     // the highest that still is a match

// Samples of a row that are worked on side by side.
constexpr int run_length = 64;

void make_thumbnail(uint8_t* thumbnail, const plane_desc& luma, int columns, int rows)
{
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const uint8_t* samples = luma.row(16 * row) + 16 * column;
            // One sum per column: 16 samples of at most 255 make 4080, which fits 16 bits. The 128
            // that the total starts from rounds the division by 256.
            std::array<uint16_t, 16> sums{};
            for (int y = 0; y < 16; ++y, samples += luma.stride) {
                for (int x = 0; x < 16; ++x)
                    sums[x] += samples[x];
            }
            *thumbnail++ =
                static_cast<uint8_t>(std::accumulate(sums.begin(), sums.end(), 128) >> 8);
        }
    }
}

// A quarter of the mean, which is how much of a change in brightness is forgiven.
int brightness_term(const uint8_t* thumbnail, int samples)
{
    const int64_t sum = std::accumulate(thumbnail, thumbnail + samples, int64_t{0});
    return static_cast<int>((sum + 2 * int64_t{samples}) / (4 * int64_t{samples}));
}

using distance_run = std::array<int16_t, run_length>;

// For `count` samples of `from`, raised by `offset`: how close `in` comes to each, nearby.
distance_run nearest_distances(const uint8_t* from, const uint8_t* in, int stride, int count,
                               int offset)
{
    distance_run nearest;
    // No sample counts for more than twice the tolerance, so a small object that differs strongly
    // cannot outweigh the rest. Entries from `count` on keep this value and must not be read.
    nearest.fill(2 * match_tolerance);
    for (int dy = -match_radius; dy <= match_radius; ++dy) {
        // Reads `match_radius` samples beyond the run on every side, so the caller must stay that
        // far from the thumbnail's edges.
        const uint8_t* row = in + static_cast<ptrdiff_t>(dy) * stride;
        for (int x = 0; x < count; ++x) {
            for (int dx = -match_radius; dx <= match_radius; ++dx) {
                const auto difference = static_cast<int16_t>(from[x] + offset - row[x + dx]);
                nearest[x] = std::min(nearest[x], std::max<int16_t>(difference, -difference));
            }
        }
    }
    return nearest;
}

int confidence_of(int score)
{
    // The distance from the threshold, scaled so that both ends reach 255: scores 0 and 255 give
    // 255, 128 gives 1 and 129 gives 3.
    return (std::abs(score - cut_score) + 1) * 255 / (score <= cut_score ? 129 : 128);
}

// The host has the last word.
scene_verdict settle_verdict(analysis_hook& verdict)
{
    // A detected change replaces only the classes 0 and 1; any other class that the hook brought
    // stays. The callback runs after this and may alter the verdict, so the result is read last.
    if ((verdict.tm_flags & TVX_SCENE_CHANGED) && (verdict.tm_class == 0 || verdict.tm_class == 1))
        verdict.tm_class = TVX_SCENE_CUT;
    if (verdict.callback)
        verdict.callback(&verdict);
    return {verdict.tm_class, verdict.tm_flags, verdict.forced_flags};
}

// Otherwise the slot's planes hold some earlier frame.
bool has_planes(const frame_slot& frame)
{
    return frame.has(frame_flag::has_picture) && !frame.has(frame_flag::pre_encoded);
}

// How far a value is from its running average, in 1/1024 of that.
int64_t deviation(int64_t value, int64_t average, int64_t without_average)
{
    if (average == 0)
        return value ? without_average : 0;
    return std::abs(value - average) * 1024 / average;
}

// In the units of `deviation`: a quarter of the average, and two and a half times it.
constexpr int64_t rel_floor = 256;
constexpr int64_t rel2_floor = 2560;

} // namespace

int thumbnail_match_score(const uint8_t* a, const uint8_t* b, int width, int height)
{
    const int inner_width = width - 2 * match_radius;
    const int inner_height = height - 2 * match_radius;
    // A thumbnail with a side under 5 samples has no interior to compare. The 0 counts as a
    // perfect match, so such pictures never show a change.
    if (inner_width < 1 || inner_height < 1)
        return 0;

    // With means of 100 and 140 the terms are 25 and 35, so `a` is raised by 10 and the other 30
    // still count as difference.
    const int offset = brightness_term(b, width * height) - brightness_term(a, width * height);
    int64_t sum = 0;
    for (int y = 0; y < inner_height; ++y) {
        for (int x = 0; x < inner_width; x += run_length) {
            const int count = std::min(run_length, inner_width - x);
            const int at = (y + match_radius) * width + x + match_radius;
            const distance_run a_to_b = nearest_distances(a + at, b + at, width, count, offset);
            const distance_run b_to_a = nearest_distances(b + at, a + at, width, count, -offset);
            // The worse direction counts, since something present in only one picture may find a
            // close neighbour when looked for from the other.
            for (int k = 0; k < count; ++k)
                sum += std::max(a_to_b[k], b_to_a[k]);
        }
    }
    // A mean distance of 2.5 scores 128, still a match; from 5 up the score is held at 255.
    const int64_t full_scale = int64_t{match_tolerance} * inner_width * inner_height;
    return static_cast<int>(std::min<int64_t>((sum * 256 + full_scale / 2) / full_scale, 255));
}

bool thumbnail_matcher::allocate(const allocator& memory, int mb_columns, int mb_rows)
{
    columns_ = mb_columns;
    rows_ = mb_rows;
    return std::ranges::all_of(entries_, [&](entry& each) {
        return each.thumbnail.allocate(memory, static_cast<uint64_t>(columns_) * rows_);
    });
}

int thumbnail_matcher::score_against(unsigned frames_back)
{
    return thumbnail_match_score(back(0).thumbnail.data(), back(frames_back).thumbnail.data(),
                                 columns_, rows_);
}

void thumbnail_matcher::judge_newest()
{
    int score = score_against(1);
    // If the newest frame differs from the one before but matches the one before that, the middle
    // frame was a flash. With scores of 200 and 10, the middle one loses its change mark, and the
    // newest is judged by the 10 and starts no scene.
    if (score > cut_score && back(2).frame) {
        if (const int across = score_against(2); across <= cut_score) {
            uint32_t& flash = back(1).verdict.tm_flags;
            flash = (flash & ~uint32_t{TVX_SCENE_CHANGED}) | TVX_SCENE_FLASH;
            score = across;
        }
    }
    back(0).verdict.tm_flags = score > cut_score ? TVX_SCENE_CHANGED : 0;
    back(0).verdict.tm_confidence = confidence_of(score);
}

void thumbnail_matcher::push(frame_slot* frame, const analysis_hook* hook)
{
    ++newest_;
    entry& newest = back(0);
    newest.frame = frame;
    newest.verdict = hook ? *hook : analysis_hook{};
    newest.verdict.reserved1 = 0;
    if (frame) {
        // A frame without planes takes over the previous thumbnail, so it matches its predecessor,
        // and the next frame is compared with the last real picture.
        if (has_planes(*frame))
            make_thumbnail(newest.thumbnail.data(), frame->picture.plane(0), columns_, rows_);
        else
            std::ranges::copy(back(1).thumbnail, newest.thumbnail.begin());
        if (back(1).frame)
            judge_newest();
    }
    // A frame is settled two pushes after its own, when `judge_newest` can no longer touch it, so
    // the slot must stay valid until then. Clearing the pointer keeps it from being settled twice.
    if (frame_slot* oldest = std::exchange(back(2).frame, nullptr))
        oldest->scene = settle_verdict(back(2).verdict);
}

histogram_scene_cut::histogram_scene_cut(int width, int height)
    : sad_floor_(int64_t{width} * height / 256), avg_sad_(int64_t{width} * height / 512),
      avg_rel_(rel_floor)
{
}

bool histogram_scene_cut::test(const plane_desc& luma)
{
    std::array<int32_t, 256> histogram{};
    for (int y = 0; y < luma.height; y += 8) {
        const uint8_t* row = luma.row(y);
        for (int x = 0; x < luma.width; x += 8)
            ++histogram[row[x]];
    }
    int64_t sad = 0;
    // The darkest and brightest levels are left out. A sample that moves between two counted bins
    // adds 2 to the sum.
    for (int bin = 10; bin <= 245; ++bin)
        sad += std::abs(histogram[bin] - previous_[bin]);
    previous_ = histogram;

    // A cut needs a change that is large for the recent frames, and a jump that is itself unusual.
    // With averages 1000 and 256, a sum of 5000 gives rel 4096 and rel2 15360, which passes. The
    // averages then become 2000 and 1216, so a second 5000 gives only 1536 and 269 and fails:
    // steady motion is not a row of cuts.
    const int64_t rel = deviation(sad, avg_sad_, rel_floor);
    const int64_t rel2 = deviation(rel, avg_rel_, rel2_floor);
    avg_sad_ = (sad + 3 * avg_sad_) / 4;
    avg_rel_ = (rel + 3 * avg_rel_) / 4;
    return sad > sad_floor_ && rel >= rel_floor && rel2 >= rel2_floor;
}

analyser_kind chosen_analyser(const sequence_params& seq)
{
    // The thumbnails win when both features are set.
    if (seq.has(TVX_FEATURE_THUMBNAIL_SCENE_CUTS))
        return analyser_kind::thumbnail;
    return seq.has(TVX_FEATURE_HISTOGRAM_SCENE_CUTS) ? analyser_kind::histogram
                                                     : analyser_kind::none;
}

bool scene_analyser::init(const allocator& memory, analyser_kind kind, const sequence_params& seq)
{
    kind_ = kind;
    histogram_ = histogram_scene_cut(seq.coded_width, seq.coded_height);
    return kind != analyser_kind::thumbnail ||
           matcher_.allocate(memory, seq.mb_columns, seq.mb_rows);
}

void scene_analyser::push(frame_slot& frame, const analysis_hook* hook)
{
    if (kind_ == analyser_kind::thumbnail) {
        matcher_.push(&frame, hook);
    } else if (kind_ == analyser_kind::histogram) {
        // Frames without planes skip the test, which leaves the histogram and averages as they
        // were for the next real picture.
        if (has_planes(frame) && histogram_.test(frame.picture.plane(0)))
            frame.scene.scene_class = TVX_SCENE_CUT;
    } else if (hook) {
        // A copy, since settling and the callback write to the verdict. The forced flags are
        // cleared afterwards, so here even the callback cannot set them.
        analysis_hook verdict = *hook;
        verdict.tm_flags = verdict.preset_flags;
        frame.scene = settle_verdict(verdict);
        frame.scene.forced_flags = 0;
    }
}

void scene_analyser::flush()
{
    // Empty entries push the waiting frames along until they are settled; nothing waits with the
    // other kinds.
    for (int frame = 0; kind_ == analyser_kind::thumbnail && frame < lag(); ++frame)
        matcher_.push(nullptr, nullptr);
}

} // namespace tarvex

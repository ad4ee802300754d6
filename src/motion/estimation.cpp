#include "motion/estimation.h"

#include "motion/activity.h"
#include "motion/given_modes.h"
#include "motion/mb_site.h"
#include "motion/zero_motion.h"

#include <algorithm>
#include <bit>

namespace tarvex {
namespace {

// What the threads of one picture share. Each writes only the records and predictions of the rows
// that it takes.
struct picture_job {
    const motion_state& motion;
    const sequence_params& seq;
    search_context context;
    std::span<mb_info> mbs;
    std::span<mb_P_info> p_mbs;
    bool prefilters; // the picture is an anchor, and its plane of means is made on the way
    row_progress& progress;
};

// The largest vector components of each direction. A negative one counts as its complement, since
// an f_code reaches one step further below zero than above.
class vector_extent {
public:
    void include(const mb_info& mb)
    {
        const int vectors = mb.motion_type == mb_motion::field ? 2 : 1;
        for (const direction dir : directions) {
            for (int i = 0; i < vectors && mb.uses(dir); ++i) {
                const xy v = widen(mb.mv[i][dir]);
                largest_[dir] = each_max(largest_[dir], each_max(v, {~v.x, ~v.y}));
            }
        }
    }

    void include(const vector_extent& other)
    {
        for (const direction dir : directions)
            largest_[dir] = each_max(largest_[dir], other.largest_[dir]);
    }

    // MPEG-1 has one f_code for both components.
    xy f_code(direction dir, bool mpeg2) const
    {
        const xy codes{f_code_for(largest_[dir].x), f_code_for(largest_[dir].y)};
        const int common = std::max(codes.x, codes.y);
        return mpeg2 ? codes : xy{common, common};
    }

private:
    static int f_code_for(int half_pels)
    {
        return 1 + static_cast<int>(std::bit_width(static_cast<unsigned>(half_pels) / 16));
    }

    std::array<xy, 2> largest_{};
};

// What one thread found on the rows that it took.
struct me_share {
    const picture_job* job = nullptr;
    band_group own;
    me_stats stats;
    vector_extent extent;
};

void measure_activity(const picture_job& job, xy at, mb_info& mb)
{
    const search_context& context = job.context;
    compute_mb_activity(context.kernels, job.seq, context.pic, context.pictures.cur_pic.source, at,
                        mb);
}

// The decoder's activity is already that of the residual, and its DCT type is part of the mode.
void measure_given_mb(const picture_job& job, xy at, mb_info& mb)
{
    if (mb.is_intra())
        return;
    const mb_info given = mb;
    measure_activity(job, at, mb);
    mb.mb_activity = given.mb_activity;
    mb.dct_type = given.dct_type;
}

void remember_for_b_pictures(coding_kind kind, const mb_info& mb, mb_P_info& record)
{
    if (kind == coding_kind::intra) {
        record.macroblock_type = 0;
    } else if (kind == coding_kind::predicted) {
        record = {mb.macroblock_type,
                  mb.motion_type,
                  {mb.mv[0][forward], mb.mv[1][forward]},
                  {mb.field_select[0][forward], mb.field_select[1][forward]}};
    }
}

// The searches of the next row reach into the references' row below it.
[[gnu::always_inline]] inline void prefetch_for_next_row(const picture_job& job, int index)
{
    const search_context& context = job.context;
    const int below = index + job.seq.mb_columns;
    const int further = below + job.seq.mb_columns;
    prefetch_share(context.pictures.cur_pic.source.y, below);
    for (const direction dir : directions) {
        if (!context.predicts(dir))
            continue;
        const picture_ref& reference = context.pictures.reference(dir);
        prefetch_share(reference.recon, further, job.seq.blocks_per_mb);
        if (reference.filtered) {
            prefetch_share(reference.source.y, further);
            prefetch_share(reference.filtered, further);
        }
    }
}

void estimate_mb(const picture_job& job, int index, xy at, const mb_info* above)
{
    const search_context& context = job.context;
    mb_info& mb = job.mbs[index];
    if (adopt_given_mode(context, at, mb)) {
        measure_given_mb(job, at, mb);
    } else {
        measure_activity(job, at, mb);
        context.method.me_mb_search({context, at, mb, above, job.p_mbs[index]});
    }
    if (!mb.is_intra()) {
        form_mb_prediction(job.motion.mc_predict_mb, context.pic, context.pictures,
                           context.pictures.mb_prediction(index, job.seq.blocks_per_mb), at.x, at.y,
                           mb, job.motion.host->wrn_printf);
    }
    remember_for_b_pictures(context.kind, mb, job.p_mbs[index]);
}

struct band_rows {
    int first;
    int height;
};

band_rows rows_of_band(const sequence_params& seq, int band)
{
    const line_band lines = seq.band(band);
    return {lines.first_line / mb_size, (lines.end_line - lines.first_line) / mb_size};
}

// The band with the most rows that no thread has taken, or -1 when all are taken.
int band_to_help(const picture_job& job)
{
    int chosen = -1;
    int most = 0;
    for (int band = 0; band < job.seq.worker_count; ++band) {
        const int left = rows_of_band(job.seq, band).height - job.progress.rows_taken(band);
        if (left > most) {
            chosen = band;
            most = left;
        }
    }
    return chosen;
}

// The first row of a band does not see the row above, so the vectors found depend on the bands.
void estimate_row_motion(const picture_job& job, int row, bool sees_above, me_share& share)
{
    const int columns = job.seq.mb_columns;
    int index = row * columns;
    int above_passed = 0;
    for (int column = 0; column < columns; ++column, ++index) {
        // The searches read the row above as far as the macroblock above and to the right.
        const int needed = std::min(column + 2, columns);
        if (sees_above && above_passed < needed)
            above_passed = job.progress.await(row - 1, needed);
        prefetch_for_next_row(job, index);
        estimate_mb(job, index, {column * mb_size, row * mb_size},
                    sees_above ? &job.mbs[index - columns] : nullptr);
        // Summed here, since the records of neighbouring rows share cache lines.
        share.stats.count(job.mbs[index]);
        share.extent.include(job.mbs[index]);
        job.progress.passed(row, column + 1);
    }
}

// A thread takes the rows of its own bands from the top, so that it seldom waits for the row above.
// The slice coder gives it the same bands, and then finds their records in its cache. Then it helps
// the band that has the most rows left, a row behind the thread before it.
void estimate_motion_share(void* argument)
{
    me_share& share = *static_cast<me_share*>(argument);
    const picture_job& job = *share.job;
    const auto search_band = [&](int band) {
        const band_rows rows = rows_of_band(job.seq, band);
        for (int depth = job.progress.take_row(band); depth < rows.height;
             depth = job.progress.take_row(band)) {
            estimate_row_motion(job, rows.first + depth, depth > 0, share);
        }
    };
    for (int band = share.own.first; band < share.own.end; ++band)
        search_band(band);
    for (int band = band_to_help(job); band >= 0; band = band_to_help(job))
        search_band(band);
    if (job.prefilters) {
        for (int band = job.progress.take(); band < job.seq.worker_count;
             band = job.progress.take()) {
            job.motion.filter.prefilter_band(job.context.kernels, job.seq, band,
                                             job.context.pictures.bwd_ref.source.y);
        }
    }
    end_mmx(job.context.kernels);
}

// A picture of fewer macroblocks for each thread than this gains less from another thread that
// only helps than waking it and sharing the records with it costs.
constexpr int macroblocks_per_helper = 512;

[[nodiscard]] bool run_bands(motion_state& motion, const picture_job& job, vector_extent& extent)
{
    const int count = job.seq.worker_count;
    std::array<int, max_workers> rows{};
    for (int band = 0; band < count; ++band)
        rows[band] = rows_of_band(job.seq, band).height;
    std::array<band_group, max_workers> groups;
    const int group_count = group_bands(std::span(rows).first(count), groups);
    // The groups go to the threads of the slice coder's groups; threads beyond them only help.
    const int threads =
        std::clamp(job.seq.mbs_per_picture / macroblocks_per_helper, group_count, count);
    std::array<me_share, max_workers> records;
    const std::span shares = std::span(records).first(threads);
    for (int index = 0; index < threads; ++index)
        shares[index] = {&job, {}, {}, {}};
    for (int index = 0; index < group_count - 1; ++index)
        shares[index].own = groups[index];
    shares.back().own = groups[group_count - 1];

    job.progress.restart();
    if (!motion.team->run(estimate_motion_share, shares)) {
        motion.host->err_printf("Critical error: Cannot start motion estimation thread %d/%d.",
                                motion.team->threads_running() + 1, count);
        return false;
    }
    for (const me_share& share : shares) {
        motion.stats += share.stats;
        extent.include(share.extent);
    }
    return true;
}

[[nodiscard]] bool filter_references(motion_state& motion, const sequence_params& seq,
                                     const search_context& context)
{
    return std::ranges::all_of(directions, [&](direction dir) {
        return !context.predicts(dir) ||
               motion.filter.prefilter_fields(motion.kernels, *motion.host, seq, dir,
                                              context.pictures.reference(dir).source.y);
    });
}

} // namespace

bool set_motion_search_method(motion_state& motion, const host_services& host,
                              const sequence_params& seq, const kernel_table& kernels,
                              band_team& team)
{
    const search_method& method = method_of(seq.search_method);
    motion.host = &host;
    motion.team = &team;
    motion.kernels = kernels;
    if (method.sampled != sampling::none) {
        motion.kernels.sad_16x8 = kernels.sad_16x8_fast;
        motion.kernels.sad_16x16 = kernels.sad_16x16_fast;
        motion.kernels.least_sad = kernels.least_sad_fast;
    }
    if (method.sampled == sampling::all)
        motion.kernels.bidir_sad3 = kernels.bidir_sad3_fast;
    motion.mc_predict_mb = select_mb_predictor(seq.chroma_format, seq.coded_width, seq.coded_height,
                                               *kernels.current_halfpel_set);
    if (seq.worker_count > 1 && !motion.rows.allocate(host.memory, seq.mb_rows)) {
        host.err_printf(
            "Critical error: Cannot allocate memory for the rows of motion estimation.");
        return false;
    }
    return !method.uses_prefilter() || motion.filter.allocate(host, seq);
}

void rotate_references(motion_state& motion, picture_set& pictures, const yuv_planes& anchor)
{
    motion.filter.rotate();
    const yuv_planes free_recon = pictures.fwd_ref.recon;
    pictures.fwd_ref = {pictures.bwd_ref.source, pictures.bwd_ref.recon,
                        motion.filter.plane(forward)};
    pictures.bwd_ref = {anchor, free_recon, motion.filter.plane(backward)};
    pictures.cur_pic = pictures.bwd_ref;
}

bool estimate_picture_motion(motion_state& motion, const sequence_params& seq, picture_params& pic,
                             const picture_set& pictures, std::span<mb_info> mbs,
                             std::span<mb_P_info> p_mbs)
{
    // A skipped picture keeps the counts and the variance of the picture before it.
    me_stats& stats = motion.stats;
    if (pic.skipped())
        stats.me_intra_activity = stats.me_onedir_activity = stats.me_bidir_activity = 0;
    else
        stats = {};

    vector_extent extent;
    if (pic.picture_structure != pic_structure::frame) {
        motion.host->wrn_printf("FIELD_PICTURE : UNSUPPORTED");
    } else if (pic.skipped()) {
        zero_motion_picture(motion, seq, pic, pictures, mbs);
    } else {
        const bool prefilters = is_anchor(pic.picture_type) && motion.filter.leave_to_bands();
        const picture_job job{
            motion, seq, {motion.kernels, seq, pic, pictures}, mbs, p_mbs, prefilters, motion.rows};
        if (!filter_references(motion, seq, job.context) || !run_bands(motion, job, extent))
            return false;
    }

    if (!pic.is(pic_type::i))
        pic.f_code[forward] = extent.f_code(forward, seq.mpeg2);
    if (pic.is(pic_type::b))
        pic.f_code[backward] = extent.f_code(backward, seq.mpeg2);
    return true;
}

} // namespace tarvex

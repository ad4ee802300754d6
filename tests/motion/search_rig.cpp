/*
 * Sets up all that a motion search needs around three pictures, so that a test can change single
 * settings and run it. The constructor fills in the sequence, buffers and defaults; estimate then
 * installs the method and planes and searches. Since installation happens in every estimate, a
 * test may change the method, host or reach between runs.
 */
#include "motion/search_rig.h"

#include "platform/cpu.h"

#include <algorithm>
#include <new>

namespace tarvex::test {
namespace {

constexpr std::align_val_t plane_alignment{16};

} // namespace

exact_picture::exact_picture(const picture& source)
{
    for (int i = 0; i < 3; ++i) {
        const plane_desc plane = source.plane(i);
        // Each plane gets a block of exactly its own size, so that a memory checker can see a read
        // past its end. The copy takes the source lines as lying one after another without gaps.
        const size_t size = static_cast<size_t>(plane.width) * plane.height;
        planes_[i].reset(static_cast<uint8_t*>(::operator new(size, plane_alignment)));
        std::copy_n(plane.first_row, size, planes_[i].get());
    }
}

// Memory from the aligned form of new has to go back through the aligned form of delete, with the
// same alignment.
void exact_picture::release::operator()(uint8_t* plane) const
{
    ::operator delete(plane, plane_alignment);
}

search_rig::search_rig(const picture& before, const picture& current, const picture& after)
    : level(simd_level_of(detect_cpu_features()))
{
    seq.mpeg2 = true;
    seq.coded_width = current.width;
    seq.coded_height = current.height;
    seq.chroma_width = current.width / 2;
    // The division drops any remainder, so picture sizes should be multiples of 16.
    seq.mb_columns = current.width / 16;
    seq.mb_rows = current.height / 16;
    seq.mbs_per_picture = seq.mb_columns * seq.mb_rows;
    seq.blocks_per_mb = block_count(current.format);
    seq.me_qscale = 1;
    mbs.resize(seq.mbs_per_picture);
    p_mbs.resize(mbs.size());
    if (!prediction.allocate({}, mbs.size() * seq.blocks_per_mb * 64))
        throw std::bad_alloc();
    pictures.prediction = prediction.data();

    // The order matters: install looks up the first two by direction, forward and then backward,
    // and takes the last as the current picture.
    for (const picture* frame : {&before, &after, &current}) {
        sources.emplace_back(*frame);
        reconstructions.emplace_back(*frame);
    }
    pic.frame_pred_frame_dct = true;
    pic.top_field_first = true;
    set_kind(pic_type::p);
    for (const direction dir : directions)
        set_reach(dir, {3, 3}, {15, 15});
}

void search_rig::set_kind(pic_type type, bool backward_only)
{
    pic.picture_type = type;
    pic.backward_only = backward_only;
    pic.waiting_b = type == pic_type::b;
}

void search_rig::set_reach(direction dir, xy f_code, xy range)
{
    allowed_f_code[dir] = f_code;
    pic.range_limit[dir] = {f_code_range(f_code.x), f_code_range(f_code.y)};
    pic.search_range[dir] = range;
}

bool search_rig::install()
{
    if (!set_motion_search_method(motion, host, seq, kernels_of_level(level, seq.mpeg2), team))
        return false;
    for (const direction dir : directions)
        rotate_references(motion, pictures, sources[dir].planes());
    pictures.fwd_ref.recon = reconstructions[forward].planes();
    pictures.bwd_ref.recon = reconstructions[backward].planes();
    pictures.cur_pic.source = sources.back().planes();
    return true;
}

bool search_rig::estimate()
{
    // A search narrows the f_codes to what its vectors need, so the allowed ones are put back
    // first; otherwise each run would be held to the result of the one before.
    pic.f_code = allowed_f_code;
    return install() && estimate_picture_motion(motion, seq, pic, pictures, mbs, p_mbs);
}

xy search_rig::position_of(size_t index) const
{
    const int number = static_cast<int>(index);
    // Macroblocks are numbered row by row: with three columns, index 4 is at {16, 16}.
    return {16 * (number % seq.mb_columns), 16 * (number / seq.mb_columns)};
}

std::vector<mb_info> search_rig::inner_mbs() const
{
    std::vector<mb_info> inner;
    // The outermost macroblocks on all four sides are left out. With fewer than three rows the
    // list is empty; there should be at least two columns.
    for (int row = 1; row < seq.mb_rows - 1; ++row) {
        const auto first = mbs.begin() + row * seq.mb_columns;
        inner.insert(inner.end(), first + 1, first + seq.mb_columns - 1);
    }
    return inner;
}

} // namespace tarvex::test

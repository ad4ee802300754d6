/*
 * Decides whether a mode that arrived with a macroblock can be used in this picture instead of a
 * search. `adopt_given_mode` first strips the record of what will not be coded, then `mode_fits`
 * tests the mode against the picture's kind and coding flags, and `vectors_fit` tests each
 * direction in use against the frame and the vector range.
 */
#include "motion/given_modes.h"

#include "motion/predict.h"

namespace tarvex {
namespace {

bool vectors_fit(const search_context& context, xy at, const mb_info& mb, direction dir)
{
    const window in_frame = context.positions.seen_from(at).in_half_pels();
    const window in_field = in_frame.of_field();
    // In half pels. A range limit of 7 makes `longest` 15 and the window -16 to 15.
    const xy longest = context.range_limit[dir] * 2 + 1;
    const window codable{longest * -1 + -1, longest};

    const xy first = widen(mb.mv[0][dir]);
    const auto fits_field = [&](xy v) {
        // Field vectors are stored in frame lines, so an odd y would name no position in a field.
        return codable.contains(v) && in_frame.contains(v) && (v.y & 1) == 0;
    };
    switch (mb.motion_type) {
    case mb_motion::frame:
        return codable.contains(first) && in_frame.contains(first);
    case mb_motion::field:
        return fits_field(first) && fits_field(widen(mb.mv[1][dir]));
    case mb_motion::dual_prime: {
        // The derived vectors count field lines and are held to the frame's edges only, not to the
        // codable range.
        const auto derived = derive_dual_prime_vectors(in_field_lines(first), widen(mb.dmv),
                                                       context.pic.top_field_first);
        return context.kind == coding_kind::predicted && fits_field(first) &&
               in_field.contains(derived[0]) && in_field.contains(derived[1]);
    }
    case mb_motion::none:
        break;
    }
    return false;
}

bool mode_fits(const search_context& context, xy at, const mb_info& mb)
{
    const bool frame_only = context.pic.frame_pred_frame_dct;
    if (frame_only && mb.dct_type)
        return false;
    if (mb.is_intra())
        return true;
    // Type 0 uses neither direction, and only a predicted picture can carry it.
    if (mb.macroblock_type == 0)
        return context.kind == coding_kind::predicted;
    if (frame_only && mb.motion_type != mb_motion::frame)
        return false;
    return std::ranges::all_of(directions, [&](direction dir) {
        return !mb.uses(dir) || (context.predicts(dir) && vectors_fit(context, at, mb, dir));
    });
}

} // namespace

bool adopt_given_mode(const search_context& context, xy at, mb_info& mb)
{
    if (!(mb.mb_flags & mb_flag::modes_given))
        return false;
    // The mark goes even if the mode is then refused, and the record may have been altered by that
    // time.
    mb.mb_flags &= ~mb_flag::modes_given;

    // An intra macroblock's concealment vectors are not coded again.
    mb.macroblock_type &= mb.is_intra() ? mb_type::intra : mb_type::bidirectional;
    if (!mb.uses(forward))
        mb.mv[0][forward] = {};
    if (!(mb.macroblock_type & mb_type::bidirectional))
        mb.motion_type = mb_motion::frame;
    return mode_fits(context, at, mb);
}

} // namespace tarvex

// One macroblock under search: its surroundings, the measures of a prediction, and the rules that
// turn the best prediction into the macroblock's record.
#pragma once

#include "core/macroblock.h"
#include "motion/search_context.h"

#include <array>

namespace tarvex {

// The prediction from one reference, in the units of `mb_info`.
struct motion {
    motion() = default;
    explicit motion(xy frame_vector) : mv{frame_vector, frame_vector} {}
    motion(xy top, bool top_select, xy bottom, bool bottom_select)
        : mv{top, bottom}, select{top_select, bottom_select}, by_field(true)
    {
    }

    // A frame vector also reads as the vector of each field into the field of the same parity.
    std::array<xy, 2> mv{};
    std::array<bool, 2> select{false, true};
    bool by_field = false;
};

// A way to predict the macroblock. `error` is in the units of the driver that made it.
struct mb_choice {
    uint8_t type = 0;
    std::array<motion, 2> by_direction{};
    int error = 0;

    static mb_choice one_way(direction dir, const motion& vectors, int error)
    {
        mb_choice choice{mb_type::of(dir), {}, error};
        choice.by_direction[dir] = vectors;
        return choice;
    }

    // On a tie forward wins over backward, and either over their average.
    static mb_choice best_of(const motion& fwd, const motion& bwd, const bidir_sads& errors)
    {
        if (errors.forward <= errors.backward && errors.forward <= errors.average)
            return {mb_type::forward, {fwd, bwd}, errors.forward};
        if (errors.backward <= errors.average)
            return {mb_type::backward, {fwd, bwd}, errors.backward};
        return {mb_type::bidirectional, {fwd, bwd}, errors.average};
    }
};

// A squared error below this, 3 levels in every pixel, is not worth a vector or intra coding.
inline constexpr int negligible_error = 9 * mb_size * mb_size;

// Whether a vector with the error `moved` is too little better than the one that is free to code.
constexpr bool not_worth_moving(int moved, int unmoved)
{
    return 4 * unmoved <= 5 * moved || unmoved < negligible_error;
}

// Estimates the squared error that goes with a SAD.
constexpr int squared_scale(int sad)
{
    return ((sad >> 2) * (sad >> 2)) >> 4;
}

// What the activity and the error of a macroblock are held against at some quantiser.
struct mb_thresholds {
    mb_thresholds(int quantiser, int flat_weight)
        : intra(512 * quantiser * quantiser + negligible_error),
          flat(flat_weight * quantiser * quantiser + 1536)
    {
    }

    bool is_textured(int activity) const { return activity > flat; }
    bool prefers_intra(int activity, int error) const { return activity < error && error >= intra; }

    int intra;
    int flat;
};

// What a co-located vector says about the two searches of a B macroblock.
struct temporal_hint {
    std::array<xy, 2> centre; // by direction; may lie outside the picture
    xy range;
};

class mb_site {
public:
    // `upper` is null in the first row of a band, whose neighbours another thread is writing.
    mb_site(const search_context& search, xy position, mb_info& record, const mb_info* upper,
            const mb_P_info& in_last_p)
        : context(search), mb(record), left(position.x > 0 ? &record - 1 : nullptr), above(upper),
          colocated(in_last_p), at(position),
          pixels(search.pictures.cur_pic.source.y + offset_of(position))
    {
    }

    const search_context& context;
    mb_info& mb;
    const mb_info* const left;
    const mb_info* const above;
    const mb_P_info& colocated;
    const xy at;
    const uint8_t* const pixels;

    // The positions that the picture and the settings' f_codes allow.
    window bounds(direction dir) const
    {
        return context.positions.around(at, context.range_limit[dir]);
    }
    const picture_ref& reference(direction dir) const { return context.pictures.reference(dir); }
    // The macroblock's own place in a reconstructed reference.
    const uint8_t* unmoved(direction dir) const { return reference(dir).recon.y + offset_of(at); }

    // At the settings' quantiser or, without one, at one that follows the macroblock's variance.
    mb_thresholds thresholds() const
    {
        const int by_variance = std::clamp(static_cast<int>(mb.mb_variance >> 13), 1, 31);
        return {context.me_qscale >= 1 ? context.me_qscale : by_variance,
                context.method.me_flat_weight};
    }

    // False when the last P picture left no vector here, or one too long to be trusted.
    bool find_temporal_hint(temporal_hint& hint) const;

    int unmoved_sad(direction dir) const
    {
        return context.kernels.sad_16x16(unmoved(dir), {pixels, context.stride, mb_size});
    }
    int sqerr(direction dir, const motion& vectors) const;
    int bidir_sad(const motion& fwd, const motion& bwd) const
    {
        return bidir_measure(context.kernels.bidir_sad, fwd, bwd);
    }
    int bidir_sqerr(const motion& fwd, const motion& bwd) const
    {
        return bidir_measure(context.kernels.bidir_sqerr, fwd, bwd);
    }

    // The choice of these directions and vectors, with its squared error.
    mb_choice measured(uint8_t type, const motion& fwd, const motion& bwd) const;
    mb_choice measured(direction dir, const motion& vectors) const
    {
        return mb_choice::one_way(dir, vectors, sqerr(dir, vectors));
    }
    // The directions that give these vectors the least squared error.
    mb_choice best_directions(const motion& fwd, const motion& bwd) const
    {
        return mb_choice::best_of(
            fwd, bwd, {bidir_sqerr(fwd, bwd), sqerr(forward, fwd), sqerr(backward, bwd)});
    }

    void make_intra() const { store({mb_type::intra}); }
    // Writes the mode and vectors; those that the mode does not use become 0.
    void store(const mb_choice& choice) const;
    // Also lowers the activity to the residual's, which is `scale` times the error.
    void store_with_residual(const mb_choice& choice, int scale = 1) const
    {
        store(choice);
        if (choice.error < mb.mb_activity)
            mb.mb_activity = scale * choice.error;
    }

private:
    ptrdiff_t offset_of(xy position) const
    {
        return static_cast<ptrdiff_t>(position.y) * context.stride + position.x;
    }
    halfpel_pos frame_source(direction dir, const motion& vectors) const
    {
        return halfpel_at(unmoved(dir), context.stride, vectors.mv[0].x, vectors.mv[0].y);
    }
    halfpel_pos field_source(direction dir, const motion& vectors, int field) const
    {
        const xy v = in_field_lines(vectors.mv[field]);
        return halfpel_at(unmoved(dir) + (vectors.select[field] ? context.stride : 0),
                          2 * context.stride, v.x, v.y);
    }
    int bidir_measure(bidir_kernel kernel, const motion& fwd, const motion& bwd) const;
};

// Whether there is such a neighbour, and it predicts from that direction.
inline bool moves(const mb_info* neighbour, direction dir)
{
    return neighbour && neighbour->uses(dir);
}

// What is added to the sum of two field vectors before it is divided down to whole pixels.
enum class field_rounding { down = 1, up = 3 };

// A neighbour's motion in whole pixels; nothing unless it `moves`.
inline xy neighbour_term(const mb_info* neighbour, direction dir, field_rounding rounding)
{
    if (!moves(neighbour, dir))
        return {};
    const xy first = widen(neighbour->mv[0][dir]);
    if (neighbour->motion_type != mb_motion::field)
        return (first + 1) >> 1;
    return (first + widen(neighbour->mv[1][dir]) + static_cast<int>(rounding)) >> 2;
}

} // namespace tarvex

/*
 * Splits a bit budget over a window of coming pictures, then bends the split to suit a buffer that
 * each picture drains and that refills in between. allocate_window_bits writes planned_bits
 * afresh, while the other entry points adjust what is already there. Simulations run from the
 * first picture's vbv_before, so the window must not be empty for them. repair_underflow also
 * stores the fullness foreseen for each picture, and steer_fullness reads that stored value, so it
 * needs an earlier simulation of the same plan.
 */
#include "ratecontrol/bit_window.h"

#include "core/numeric.h"

namespace tarvex {
namespace {

// What a macroblock takes however coarse its quantiser is.
constexpr per_type<int> least_bits_per_mb{0, 8, 12};

int64_t planned_total(bit_window window)
{
    int64_t total = 0;
    for (const window_picture& picture : window)
        total += picture.planned_bits;
    return total;
}

int64_t scaled(int64_t bits, double factor)
{
    return trunc_to<int64_t>(static_cast<double>(bits) * factor);
}

double ratio(int64_t part, int64_t whole)
{
    // In keep_reserve a plan without a positive total therefore gives a cut of 0, and its pictures
    // stay as they are.
    return whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) : 0;
}

// Only the proportions of the type weights count, since their sum divides them out: 2, 1, 1 splits
// the total just as 4, 2, 2 does.
void share_by_weight(bit_window window, int64_t total, const per_type<double>& type_weight)
{
    double sum = 0;
    for (const window_picture& picture : window)
        sum += type_weight[picture.type] * picture.weight;
    for (window_picture& picture : window)
        picture.planned_bits = scaled(total, type_weight[picture.type] * picture.weight / sum);
}

// The mean quantiser that each type would get; 0 for one that is absent.
per_type<double> mean_quantisers(bit_window window, const per_type<rc_type_model>& models,
                                 int macroblocks)
{
    // The pictures that are only estimated are all alike within their type.
    struct evaluation {
        double weight = 0;
        double q = 0;
    };
    per_type<evaluation> last;
    per_type<double> sum;
    per_type<int> count;
    for (const window_picture& picture : window) {
        evaluation& known = last[picture.type];
        // Equal weights within a type have equal planned bits after share_by_weight, so the model
        // runs again only when the weight differs from that of the type's previous picture.
        if (known.weight != picture.weight)
            known = {picture.weight, quant_model(ratio(picture.planned_bits, macroblocks),
                                                 picture.weight, macroblocks)};
        sum[picture.type] += known.q;
        ++count[picture.type];
    }
    // Dividing by at least 1 leaves an absent type at 0, which rebalance takes as nothing to
    // compare with.
    for (const pic_type type : coded_types)
        sum[type] *= models[type].q_ratio / std::max(count[type], 1);
    return sum;
}

// Each type should be a little finer than the one predicted from it. False when that holds.
bool rebalance(per_type<double>& weight, const per_type<double>& q)
{
    const bool i_and_p = q.i > 0 && q.p > 0;
    const bool p_and_b = q.p > 0 && q.b > 0;
    if (i_and_p && q.i > 0.85 * q.p && q.i > 4)
        weight.i *= std::min(q.i / (0.85 * q.p), 1.2);
    else if (i_and_p && q.p > 1.5 * q.i && q.i <= 18)
        weight.i /= std::min(q.p / (1.5 * q.i), 1.15);
    else if (p_and_b && q.p > 0.85 * q.b && q.p > 10)
        weight.b /= std::min(q.p / (0.85 * q.b), 1.2);
    else if (p_and_b && q.b > 1.6 * q.p && q.p < 22)
        weight.b *= std::min(q.b / (1.6 * q.p), 1.15);
    else
        return false;
    return true;
}

struct simulation {
    int64_t deficit = 0;
    int64_t overflow = 0;
    size_t underflow_end = 0; // behind the last picture that underflows
};

// Tells `note` the fullness before each picture.
template <class Note>
simulation simulate(bit_window window, const buffer_outlook& buffer, Note note)
{
    simulation run;
    int64_t fullness = window[0].vbv_before;
    for (size_t i = 0; i < window.size(); ++i) {
        note(window[i], fullness);
        const int64_t left = fullness - window[i].planned_bits;
        // An underflow is added to the deficit and the buffer goes on from empty, so one shortfall
        // is not counted again at the next picture. With a fullness of 100 and 130 planned bits,
        // the deficit grows by 30 and the next picture finds just the refill.
        if (left < 0) {
            run.deficit -= left;
            run.underflow_end = i + 1;
        }
        const int64_t refilled = std::max<int64_t>(left, 0) + buffer.refill;
        fullness = std::min(refilled, buffer.ceiling);
        run.overflow += refilled - fullness;
    }
    return run;
}

simulation foresee_fullness(bit_window window, const buffer_outlook& buffer)
{
    return simulate(window, buffer, [](window_picture& picture, int64_t fullness) {
        picture.vbv_before = fullness;
    });
}

// Leaves vbv_before alone, so repair_overflow can try one plan after another without disturbing
// the stored outlook.
int64_t overflow_of(bit_window window, const buffer_outlook& buffer)
{
    return simulate(window, buffer, [](const window_picture&, int64_t) {}).overflow;
}

// How readily each type gives up bits: the references only when the B pictures cannot.
per_type<double> yield_factors(double deficit, const per_type<double>& planned)
{
    // With 100 bits planned for B and 200 for P, a deficit of 30 is below 40 and falls on B alone,
    // while one of 60 is below 50 + 60 and is shared with P. The caller divides by the weighted
    // sum, so only the proportions of the factors matter.
    if (deficit < 0.4 * planned.b)
        return {0, 0, 1};
    if (deficit < 0.5 * planned.b + 0.3 * planned.p)
        return {0, 1, 1.6};
    return {1, 1.2, 1.8};
}

} // namespace

void allocate_window_bits(bit_window window, int64_t total, const per_type<rc_type_model>& models,
                          int macroblocks)
{
    int64_t least = 0;
    for (const window_picture& picture : window)
        least += int64_t{least_bits_per_mb[picture.type]} * macroblocks;
    // When the budget cannot cover the least sizes, the whole total is shared by weight. Otherwise
    // the least is held back here and added after the rounds, so the quantisers are balanced on
    // the bits above it.
    const bool affords_least = least < total;

    per_type<double> weight{models.i.alloc_weight, models.p.alloc_weight, models.b.alloc_weight};
    for (int round = 0; round < 5; ++round) {
        share_by_weight(window, affords_least ? total - least : total, weight);
        if (!rebalance(weight, mean_quantisers(window, models, macroblocks)))
            break;
    }
    if (affords_least) {
        for (window_picture& picture : window)
            picture.planned_bits += int64_t{least_bits_per_mb[picture.type]} * macroblocks;
    }
}

void cap_pictures(bit_window window, int64_t cap)
{
    int64_t excess = 0;
    int64_t others = 0;
    for (const window_picture& picture : window) {
        if (picture.planned_bits > cap)
            excess += picture.planned_bits - cap;
        else
            ++others;
    }
    // The share is even and is not handed on again: with a cap of 100, sizes 160, 90 and 40 have
    // an excess of 60 and a share of 30, and become 100, 100 and 70. What the second picture
    // cannot take is dropped.
    const int64_t share = others ? excess / others : 0;
    for (window_picture& picture : window)
        picture.planned_bits = std::min(picture.planned_bits + share, cap);
}

void steer_fullness(bit_window window, size_t last, int64_t level)
{
    const bit_window steered = window.first(last + 1);
    // std::ssize keeps the division signed, so a level below the foreseen fullness gives a
    // negative saving and the pictures grow. For `last` = 3, a level of 400 and a foreseen 200,
    // each of the four pictures gives up 50.
    const int64_t saving = (level - window[last].vbv_before) / std::ssize(steered);
    for (window_picture& picture : steered)
        picture.planned_bits -= saving;
    window[0].vbv_before += saving;
}

void keep_reserve(bit_window window, const buffer_outlook& buffer, size_t last, int64_t reserve)
{
    const bit_window shrunk = window.first(last + 1);
    int64_t left = shrunk[0].vbv_before - shrunk[0].planned_bits;
    for (const window_picture& picture : shrunk.subspan(1)) {
        left += buffer.refill;
        // Bits saved before the buffer is full would be lost.
        if (left > buffer.ceiling)
            return;
        left -= picture.planned_bits;
    }
    // Starting at 500 with 200 and 300 planned, a refill of 100 and a reserve of 250, 100 would be
    // left. The missing 150 of 500 gives a cut of 0.3, so the sizes become 140 and 210.
    const double cut =
        std::min(ratio(std::max<int64_t>(reserve - left, 0), planned_total(shrunk)), 1.0);
    // Must come before the loop, which changes the planned bits that this amount is taken from.
    shrunk[0].vbv_before += scaled(shrunk[0].planned_bits, cut);
    for (window_picture& picture : shrunk)
        picture.planned_bits -= scaled(picture.planned_bits, cut);
}

bool repair_underflow(bit_window window, const buffer_outlook& buffer)
{
    const simulation run = foresee_fullness(window, buffer);
    if (run.deficit == 0)
        return true;
    // Savings behind the last underflow would come too late to help, so only the pictures up to it
    // pay. On failure their planned bits are untouched, but vbv_before already holds the new
    // outlook.
    const bit_window before = window.first(run.underflow_end);
    if (planned_total(before) < run.deficit)
        return false;

    per_type<double> planned;
    per_type<int> count;
    for (const window_picture& picture : before) {
        // Steering can push a planned size below 0; such a picture must not lessen what its type
        // is credited with.
        planned[picture.type] += static_cast<double>(std::max<int64_t>(picture.planned_bits, 0));
        ++count[picture.type];
    }
    const per_type<double> factor = yield_factors(static_cast<double>(run.deficit), planned);
    const double yield = factor.i * planned.i + factor.p * planned.p + factor.b * planned.b;
    for (window_picture& picture : before) {
        const pic_type type = picture.type;
        // Each type pays in proportion to its weighted bits, and its pictures pay equal parts
        // whatever their own sizes.
        picture.planned_bits -=
            scaled(run.deficit, factor[type] * planned[type] / yield / count[type]);
    }
    foresee_fullness(window, buffer);
    return true;
}

void repair_overflow(bit_window window, const buffer_outlook& buffer)
{
    // Overflow is measured against a slightly lower ceiling, 3100 for a real 3200, so that bits
    // are spent before the buffer is quite full.
    const buffer_outlook lowered{buffer.refill, 31 * buffer.ceiling / 32};
    window_picture& current = window[0];
    for (int round = 0; round < 8; ++round) {
        const int64_t share = overflow_of(window, lowered) / std::ssize(window);
        const int64_t total = planned_total(window);
        const int64_t increase = scaled(share, 1 - ratio(current.planned_bits, total));
        if (increase < 1)
            return;
        // The current picture cannot spend more than the buffer holds for it, so it takes all of
        // that and the rounds end.
        if (current.planned_bits + increase > current.vbv_before) {
            current.planned_bits = current.vbv_before;
            return;
        }
        for (window_picture& picture : window)
            picture.planned_bits =
                trunc_to<int64_t>(static_cast<double>(picture.planned_bits + share) -
                                  ratio(picture.planned_bits, total));
    }
}

} // namespace tarvex

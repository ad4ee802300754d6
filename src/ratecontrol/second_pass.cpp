/*
 * Plans the second pass by reading the first pass's records three times. The first reading sums
 * them into a size model, the second turns each into a share of the stream's bits in display
 * order, and the third writes them out with their planned sizes. Between the last two, bits move
 * away from pictures that would drain the buffer, first in display and then in coding order. Sizes
 * and records are matched by position alone, so each reading must deliver the same records in the
 * same order.
 */
#include "ratecontrol/second_pass.h"

#include <cmath>
#include <optional>

namespace tarvex {
namespace {

constexpr int bin_count = 1024;

// Anything from 1023 up shares the last bin, so a picture of 1500 bits per macroblock counts as
// 1023 wherever bins are used.
int bin_of(double value)
{
    return std::min(round_to(value), bin_count - 1);
}

// Visits the records of a file in turn. False when it cannot be opened, is cut or damaged, or the
// visitor fails.
template <class Visitor>
bool for_each_record(const pass_file& file, Visitor visit)
{
    // Visitors open nothing themselves: the file must be closed on entry, and it is closed again
    // on each way out.
    if (!file.open_read())
        return false;
    bool sound = !file.is_cut();
    // Stops at the first bad record, but the visitor has seen those before it by then. What it
    // gathered is only of use when the result is true.
    for (pass_record record; sound && file.read(record);)
        sound = record.plausible() && visit(record);
    file.close();
    return sound;
}

// Passes on records that come in coding order in display order: an anchor behind its B pictures.
template <class Sink>
class display_order {
public:
    explicit display_order(Sink sink) : sink_(sink) {}

    // An anchor waits until the next one arrives, while B pictures pass straight through. Records
    // I P B B P thus come out as I B B P, and `finish` adds the last P.
    bool put(const pass_record& record)
    {
        if (record.type == pic_type::b)
            return sink_(record);
        const bool passed = finish();
        anchor_ = record;
        return passed;
    }
    // Call it once behind the last record. It does not clear the anchor, so a second call would
    // pass that on again.
    bool finish() { return !anchor_ || sink_(*anchor_); }

private:
    Sink sink_;
    std::optional<pass_record> anchor_;
};

// The inverse of `display_order` on sizes: I B B P becomes I P B B. Each rotation brings the
// anchor to the front of its group and shifts the B pictures back by one, keeping their order.
void move_anchors_before_b_pictures(std::span<planned_size> sizes)
{
    auto group = sizes.begin();
    for (auto picture = sizes.begin(); picture != sizes.end(); ++picture) {
        if (is_anchor(picture->type)) {
            std::rotate(group, picture, picture + 1);
            group = picture + 1;
        }
    }
}

// A picture's share of the budget has two parts: one follows its size in the first pass, the other
// its weight, along a curve for each type. All sizes are in bits per macroblock.
class size_model {
public:
    explicit size_model(const rate_control& rc) : seq_(rc.seq), models_(rc.type_model)
    {
        weight_model(models_, *seq_, rc.window_rate);
    }

    void add(const pass_record& record)
    {
        const double weight = weight_of(record);
        type_data& type = types_[record.type];
        ++type.count;
        type.weight_sum += weight;
        ++type.histogram[bin_of(weight)];
        // The exact sum sets how much of the budget follows the first pass. The binned one is what
        // `share_of` will hand out, so the total of the shares needs that.
        first_pass_sum_ += record.bits_per_mb;
        binned_first_pass_sum_ += bin_of(record.bits_per_mb);
    }

    double pictures() const { return types_.i.count + types_.p.count + types_.b.count; }

    // After the last `add`. Returns the sum of all shares.
    double fit();

    // Whole bits, and what the picture counts in that sum.
    struct share {
        double rounded, exact;
    };
    // Needs `fit` first. Parts of 10.6 and 20.7 give 30 rounded, since the weight's part is
    // truncated before the sum, and 31.3 exact.
    share share_of(const pass_record& record) const
    {
        const double by_size = first_pass_part_ * bin_of(record.bits_per_mb);
        const double by_weight = types_[record.type].curve(bin_of(weight_of(record)));
        return {std::trunc(by_size + std::trunc(by_weight)), by_size + by_weight};
    }

private:
    struct type_data {
        double count = 0;
        double weight_sum = 0;
        std::array<uint32_t, bin_count> histogram{};
        double curve_offset = 0;
        double curve_scale = 1;

        double mean_weight() const { return count ? weight_sum / count : 0; }
        double curve(int bin) const
        {
            return curve_scale * std::pow(bin * bin + curve_offset, 0.57);
        }
        void fit_curve(double mean_size);
    };

    double weight_of(const pass_record& record) const
    {
        complexity_terms terms;
        for (size_t k = 0; k < terms.size(); ++k)
            terms[k] = static_cast<double>(record.complexity_roots[k]) * record.complexity_roots[k];
        return models_[record.type].weight_of(terms);
    }
    double quant_of(pic_type type, double size) const
    {
        return std::max(1.0, quant_model(size, types_[type].mean_weight(), seq_->mbs_per_picture));
    }
    double mean_i_size(double budget, double unit) const;
    per_type<double> mean_sizes(double budget) const;

    const sequence_params* seq_;
    per_type<rc_type_model> models_;
    per_type<type_data> types_;
    double first_pass_sum_ = 0;
    double binned_first_pass_sum_ = 0;
    double first_pass_part_ = 0;
};

// Scales the curve so that the pictures of this type average `mean_size`. The sum relies on
// `curve_scale` still being 1, so this can run only once. If ten pictures should average 100 and
// their unscaled curve values sum to 400, the scale becomes 2.5.
void size_model::type_data::fit_curve(double mean_size)
{
    if (!count)
        return;
    curve_offset = 8 * mean_weight() / mean_size + 1;
    double sum = 0;
    for (int bin = 0; bin < bin_count; ++bin)
        sum += histogram[bin] ? histogram[bin] * curve(bin) : 0;
    curve_scale = count * mean_size / sum;
}

// I pictures grow until their quantiser is fine, but leave the others half of what they would have.
double size_model::mean_i_size(double budget, double unit) const
{
    constexpr double fine_quant = 8;
    const double weight = types_.i.mean_weight();
    const double cap =
        budget * weight / (types_.i.weight_sum + (types_.p.weight_sum + types_.b.weight_sum) / 2);
    double size = unit * weight;
    double damping = 8;
    for (int round = 0; round < 8; ++round) {
        const double q = quant_of(pic_type::i, size);
        if (q <= fine_quant)
            break;
        // With a quantiser of 16 and a damping of 8 the size grows by 136/128, about 6 percent.
        // The damping then falls towards 4, so later rounds take larger steps for the same
        // quantiser.
        size = std::min(((damping + 1) * q - fine_quant) * size / (q * damping), cap);
        damping = 0.75 * damping + 1;
    }
    return size;
}

per_type<double> size_model::mean_sizes(double budget) const
{
    const auto& [i, p, b] = types_;
    const double unit = budget / (i.weight_sum + p.weight_sum + b.weight_sum);
    per_type<double> size;
    size.i = mean_i_size(budget, unit);
    const double unit_left = budget / (i.count * size.i / unit + p.weight_sum + b.weight_sum);
    size.p = unit_left * p.mean_weight();
    size.b = unit_left * b.mean_weight();

    // P pictures take from B pictures until their quantiser lies midway.
    const double p_quant = quant_of(pic_type::p, size.p);
    const double midway =
        std::trunc((quant_of(pic_type::b, size.b) + quant_of(pic_type::i, size.i) + 1) / 2);
    if (p.count && b.count && midway < p_quant) {
        const double shared = p.count * size.p + b.count * size.b;
        // A P quantiser of 20 with a midway of 15 gives P pictures 25/20 of their size, but no
        // more than both types have together.
        size.p = std::min(shared / p.count, (2 * p_quant - midway) * size.p / p_quant);
        size.b = (shared - p.count * size.p) / b.count;
    }
    // The floor also keeps `fit_curve` from dividing by zero.
    return {std::max(size.i, 8.0), std::max(size.p, 8.0), std::max(size.b, 8.0)};
}

double size_model::fit()
{
    const double budget =
        pictures() * planning_rate(*seq_) / (seq_->mbs_per_picture * seq_->frame_rate_value);
    // The part that follows the first pass gets at most a third of the budget. With a budget of
    // 6000 and a first pass of 4000 it is 0.5, which takes 2000. An empty sum gives 1 and avoids
    // the division.
    first_pass_part_ = budget < 3 * first_pass_sum_ ? budget / (3 * first_pass_sum_) : 1;

    const per_type<double> size = mean_sizes(budget - first_pass_part_ * first_pass_sum_);
    double total = first_pass_part_ * binned_first_pass_sum_;
    for (const pic_type type : coded_types) {
        types_[type].fit_curve(size[type]);
        total += types_[type].count * size[type];
    }
    return total;
}

// Fills `sizes` in display order. Each picture takes its share of what those before it have left.
bool share_budget(const sequence_params& seq, const pass_file& records, size_model& model,
                  std::span<planned_size> sizes)
{
    double shares_left = model.fit();
    // Shares are per macroblock and these are whole bits, but only the ratio of a share to
    // `shares_left` is used, so the units cancel.
    double bits_left = model.pictures() * planning_rate(seq) / seq.frame_rate_value;
    auto next = sizes.begin();
    display_order order([&](const pass_record& record) {
        if (next == sizes.end())
            return false;
        const size_model::share share = model.share_of(record);
        // With 1,000,000 bits and 500 shares left, a share of 30 rounded and 31.3 exact gets
        // 60,000 bits. What rounding withholds stays in `bits_left` for later pictures. The
        // maximum keeps the last ones from taking more than is left when `shares_left` has drifted
        // below their share.
        const int32_t bits =
            trunc_to(bits_left * share.rounded / std::max(shares_left, share.exact));
        *next++ = {record.type, bits, 0, false};
        bits_left -= bits;
        shares_left -= share.exact;
        return true;
    });
    return for_each_record(records, [&](const pass_record& record) { return order.put(record); }) &&
           order.finish() && next == sizes.end();
}

// `sizes` is in coding order, like the records.
bool write_plan(const pass_file& records, const pass_file& plan,
                std::span<const planned_size> sizes)
{
    if (!plan.open_write())
        return false;
    auto next = sizes.begin();
    display_order order([&](const pass_record& record) { return plan.write(record); });
    const auto put = [&](pass_record record) {
        if (next == sizes.end())
            return false;
        // The size is attached while records still come in coding order; only then does `order`
        // bring them into display order for the file.
        record.planned_bits = next++->bits;
        return order.put(record);
    };
    const bool written = for_each_record(records, put) && order.finish() && next == sizes.end();
    // Closing comes first so that it also happens after a failure.
    return plan.close() && written;
}

// A run reaches back from a picture that drains the buffer to where the buffer was well filled.
void mark_draining_runs(std::span<planned_size> sizes, int64_t fullness,
                        const buffer_outlook& buffer, int64_t low)
{
    const int64_t well_filled = 3 * buffer.ceiling / 4;
    for (size_t i = 0; i < sizes.size(); ++i) {
        sizes[i].fullness_before = saturate<int32_t>(fullness);
        sizes[i].constrained = false;
        fullness -= sizes[i].bits;
        if (fullness < low) {
            // With a ceiling of 800, a refill of 100 and pictures of 300 bits that find 700, 500
            // and 300 in the buffer, the third would leave 0, below `low` at 100. It and the
            // second are marked; the first is not, as 700 is above 600. Index 0 is never reached.
            for (size_t k = i;
                 k > 0 && sizes[k].fullness_before <= well_filled && !sizes[k].constrained; --k)
                sizes[k].constrained = true;
            // Goes on as if the run had already been cut to end at `low`.
            fullness = low;
        }
        fullness = std::min(fullness + buffer.refill, buffer.ceiling);
    }
}

// Scales the run so that it ends with `low` bits in the buffer, and returns what it gave up.
int64_t cut_run(std::span<planned_size> run, int64_t refill, int64_t low)
{
    int64_t planned = 0;
    for (const planned_size& size : run)
        planned += size.bits;
    // The refill behind the last picture comes too late for the run. Two pictures of 300 bits that
    // start at 500, with a refill of 100 and `low` at 100, may take 500, so each shrinks to 250
    // and 100 bits are freed.
    const int64_t allowed =
        std::max<int64_t>(refill * (std::ssize(run) - 1) + run[0].fullness_before - low, 0);
    if (planned <= allowed)
        return 0;

    int64_t freed = planned;
    for (planned_size& size : run) {
        size.bits =
            trunc_to(static_cast<double>(allowed) * size.bits / static_cast<double>(planned));
        freed -= size.bits;
    }
    return freed;
}

// Tests against an empty buffer, not against the margin that the runs are cut to, so a picture may
// take exactly what is there.
bool underflows(std::span<const planned_size> sizes, int64_t fullness, const buffer_outlook& buffer)
{
    for (const planned_size& size : sizes) {
        if (size.bits > fullness)
            return true;
        fullness = std::min(fullness - size.bits + buffer.refill, buffer.ceiling);
    }
    return false;
}

// The visitor never fails, so the whole file is read: one damaged record makes the plan useless,
// as does an empty file.
bool holds_records(const pass_file& file)
{
    bool any = false;
    return for_each_record(file, [&](const pass_record&) { return any = true; }) && any;
}

} // namespace

void redistribute_sizes(std::span<planned_size> sizes, int64_t start_fullness,
                        const buffer_outlook& buffer)
{
    const int64_t low = buffer.ceiling / 8;
    // Freed bits enlarge other pictures, which may then drain the buffer themselves, hence the
    // rounds. After the last one the sizes stay as they are, and the caller is not told whether
    // they still underflow.
    for (int round = 0; round < 11; ++round) {
        mark_draining_runs(sizes, start_fullness, buffer, low);
        int64_t freed = 0;
        int64_t unconstrained = std::ssize(sizes);
        for (auto run = sizes.begin(); run != sizes.end();) {
            const auto end = std::find_if(run, sizes.end(), [&](const planned_size& size) {
                return size.constrained != run->constrained;
            });
            if (run->constrained) {
                // No picture needs what the last run would leave in the buffer.
                if (end != sizes.end())
                    freed += cut_run({run, end}, buffer.refill, low);
                // A last run counts here too, though it is not cut: its pictures neither give bits
                // nor receive any.
                unconstrained -= end - run;
            }
            run = end;
        }
        // The first picture is never constrained.
        for (planned_size& size : sizes) {
            if (!size.constrained)
                size.bits = saturate<int32_t>(size.bits + freed / unconstrained);
        }
        if (!underflows(sizes, start_fullness, buffer))
            return;
    }
}

plan_result plan_second_pass(const rate_control& rc, bufstream& store)
{
    const sequence_params& seq = *rc.seq;
    const pass_file records(store, pass_file_id::first_pass);
    const pass_file plan(store, pass_file_id::plan);
    if (!records.open_read())
        return holds_records(plan) ? plan_result::ready : plan_result::none;
    // Opened only to tell absent records from damaged ones; `for_each_record` opens the file
    // itself.
    records.close();

    size_model model(rc);
    // A leading B picture would be moved behind the first anchor by
    // `move_anchors_before_b_pictures`, and the sizes would no longer match the records.
    const auto add = [&](const pass_record& record) {
        // Coding order starts with an anchor.
        if (!model.pictures() && record.type == pic_type::b)
            return false;
        model.add(record);
        return true;
    };
    if (!for_each_record(records, add) || !model.pictures())
        return plan_result::unusable;

    buffer<planned_size> sizes;
    if (!sizes.allocate(allocator{}, trunc_to<uint64_t>(model.pictures())))
        return plan_result::no_memory;
    if (!share_budget(seq, records, model, sizes.span()))
        return plan_result::unusable;

    const buffer_outlook outlook{trunc_to<int64_t>(refill_rate(seq) / seq.frame_rate_value),
                                 rc.vbv_size_bits};
    redistribute_sizes(sizes.span(), rc.vbv_fullness, outlook);
    move_anchors_before_b_pictures(sizes.span());
    // The buffer drains in coding order, so the reordered sizes meet other levels than before.
    // Marks and levels are worked out afresh.
    redistribute_sizes(sizes.span(), rc.vbv_fullness, outlook);
    return write_plan(records, plan, sizes.span()) ? plan_result::ready : plan_result::unusable;
}

} // namespace tarvex

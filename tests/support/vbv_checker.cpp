#include "support/vbv_checker.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <utility>

namespace tarvex::test {
namespace {

constexpr double ticks_per_second = 90000;
constexpr int no_vbv_delay = 0xFFFF;

double bits(size_t bytes)
{
    return 8.0 * static_cast<double>(bytes);
}

// A vbv_delay counts from the arrival of the last bit of the picture's start code.
double bits_to_start_code(const parsed_picture& pic)
{
    return bits(pic.start_code_offset + 4);
}

// For how many field periods a frame is shown.
int fields_shown(const parsed_sequence& seq, const parsed_picture& pic)
{
    if (!pic.repeat_first_field)
        return 2;
    return !seq.progressive_sequence ? 3 : pic.top_field_first ? 6 : 4;
}

// The time from each picture's removal to the next one's, in seconds (C.9 to C.12). It is as long
// as the frame on display meanwhile: a B frame itself, and otherwise the I or P frame before it,
// which was held back until now. The first has none before it, and takes `first_fields`.
std::vector<double> removal_intervals(const parsed_stream& stream, int first_fields)
{
    const parsed_sequence& seq = stream.sequences.front();
    std::vector<double> intervals;
    int held_fields = first_fields;
    int frame_fields = 0;
    for (const parsed_picture& pic : stream.pictures) {
        if (!pic.second_field) {
            frame_fields = fields_shown(seq, pic);
            if (pic.type != 'B' && !seq.low_delay)
                std::swap(frame_fields, held_fields);
        }
        const bool whole_frame = pic.picture_structure == 3;
        const int fields = whole_frame ? frame_fields : pic.second_field ? frame_fields - 1 : 1;
        intervals.push_back(fields / (2 * seq.frame_rate));
    }
    return intervals;
}

class verifier {
public:
    verifier(const parsed_stream& stream, double bit_rate, int first_fields)
        : pictures_(stream.pictures), intervals_(removal_intervals(stream, first_fields)),
          rate_(bit_rate), stream_bits_(bits(pictures_.back().offset + pictures_.back().size))
    {
        report_.constant_rate = pictures_.front().vbv_delay != no_vbv_delay;
        report_.buffer_size = 16384.0 * stream.sequences.front().vbv_buffer_size;
        report_.least_fullness = report_.buffer_size;
    }

    vbv_report run()
    {
        if (report_.constant_rate)
            run_constant_rate();
        else
            run_variable_rate();
        return report_;
    }

private:
    // C.3.1. The start is known to a tick only, so that many bits either way are no fault.
    void run_constant_rate()
    {
        const double bits_per_tick = rate_ / ticks_per_second;
        double arrived =
            bits_to_start_code(pictures_.front()) + pictures_.front().vbv_delay * bits_per_tick;
        for (size_t n = 0; n < pictures_.size(); ++n) {
            const double delay = (arrived - bits_to_start_code(pictures_[n])) / bits_per_tick;
            report_.worst_delay_error =
                std::max(report_.worst_delay_error, std::abs(pictures_[n].vbv_delay - delay));
            remove(n, arrived, bits_per_tick);
            arrived += rate_ * intervals_[n];
        }
    }

    // C.3.2
    void run_variable_rate()
    {
        double arrived = report_.buffer_size;
        for (size_t n = 0; n < pictures_.size(); ++n) {
            arrived = std::min(arrived, bits(pictures_[n].offset) + report_.buffer_size);
            remove(n, arrived, 0);
            arrived += rate_ * intervals_[n];
        }
    }

    // `arrived` is what the channel could have brought since the start, had the stream no end.
    void remove(size_t n, double arrived, double tolerance)
    {
        const double before = std::min(arrived, stream_bits_) - bits(pictures_[n].offset);
        const double after = before - bits(pictures_[n].size);
        if (after < -tolerance)
            report_.underflows.push_back(n);
        if (before > report_.buffer_size + tolerance)
            report_.overflows.push_back(n);
        report_.fullness.push_back(before);
        report_.least_fullness = std::min(report_.least_fullness, after);
        report_.greatest_fullness = std::max(report_.greatest_fullness, before);
    }

    const std::vector<parsed_picture>& pictures_;
    std::vector<double> intervals_;
    double rate_;
    double stream_bits_;
    vbv_report report_;
};

// The encoder may choose the first interval among the lengths that a frame can have, and shows its
// choice in the vbv_delay of the second frame. Without one the shortest is taken, the hardest.
int first_interval_fields(const parsed_stream& stream, double bit_rate)
{
    const parsed_sequence& seq = stream.sequences.front();
    const parsed_picture& first = stream.pictures.front();
    const size_t next = first.picture_structure == 3 ? 1 : 2;
    if (!seq.mpeg2 || first.vbv_delay == no_vbv_delay || next >= stream.pictures.size())
        return 2;

    const parsed_picture& second = stream.pictures[next];
    const double seconds = (bits_to_start_code(second) - bits_to_start_code(first)) / bit_rate +
                           (second.vbv_delay - first.vbv_delay) / ticks_per_second;
    const auto frames = static_cast<int>(std::lround(seconds * seq.frame_rate));
    const auto fields = static_cast<int>(std::lround(seconds * seq.frame_rate * 2));
    return seq.progressive_sequence ? 2 * std::clamp(frames, 1, 3) : std::clamp(fields, 2, 3);
}

double shown_duration(const parsed_stream& stream)
{
    const parsed_sequence& seq = stream.sequences.front();
    int fields = 0;
    for (const parsed_picture& pic : stream.pictures)
        fields += pic.second_field ? 0 : fields_shown(seq, pic);
    return fields / (2 * seq.frame_rate);
}

void print_faults(std::ostream& out, const char* kind, const std::vector<size_t>& pictures)
{
    out << pictures.size() << ' ' << kind;
    if (!pictures.empty())
        out << " (the first at picture " << pictures.front() << ')';
}

} // namespace

std::ostream& operator<<(std::ostream& out, const vbv_report& report)
{
    print_faults(out, "underflows", report.underflows);
    print_faults(out << ", ", "overflows", report.overflows);
    out << "; fullness " << std::llround(report.least_fullness) << " to "
        << std::llround(report.greatest_fullness) << " of " << std::llround(report.buffer_size)
        << " bits at " << std::llround(report.average_rate) << " bit/s";
    if (report.constant_rate)
        out << "; vbv_delay off by up to " << report.worst_delay_error << " ticks";
    return out;
}

vbv_report check_vbv(const parsed_stream& stream, double bit_rate)
{
    if (stream.pictures.empty())
        return {};
    if (bit_rate <= 0)
        bit_rate = static_cast<double>(stream.sequences.front().bit_rate);

    vbv_report report = verifier(stream, bit_rate, first_interval_fields(stream, bit_rate)).run();
    const parsed_picture& last = stream.pictures.back();
    report.duration = shown_duration(stream);
    report.average_rate = bits(last.offset + last.size) / report.duration;
    return report;
}

testing::AssertionResult obeys_vbv(std::span<const uint8_t> stream, double bit_rate)
{
    const vbv_report report = check_vbv(parse_stream(stream), bit_rate);
    if (report.fullness.empty())
        return testing::AssertionFailure() << "the stream has no picture";
    return testing::AssertionResult(report.conforms()) << report;
}

} // namespace tarvex::test

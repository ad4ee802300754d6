// The whole encoder against the ffmpeg program's, on the same pictures at the same rate and GOP,
// and the bytes that each needs for the same quality; then how its time grows, and its memory.
// Prints Markdown tables. The clips that it makes are like a camera's: grain in every plane, fine
// texture, swaying leaves and water, objects that turn as they cross, drifting exposure and passing
// shadows, under a camera that pans and zooms.
//
//     encoder_bench [clip.y4m]
#include "equal_psnr.h"
#include "timed_encoders.h"

#include "platform/cpu.h"
#include "support/encoder_host.h"
#include "support/outside_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tarvex::bench {
namespace {

// The encoders take turns this many times, and the median of each counts.
constexpr int rounds = 5;
constexpr int quick_search = TVX_SEARCH_METHOD(17, true);
// Gives the search method and the ranges of the DVD and Blu-ray presets.
constexpr int preset_quality = 16;

enum class scan { progressive, top_first, bottom_first };

// The clip has to match the settings in size, chroma format and scan, so the two are made together
// and travel together.
struct contest {
    mpeg_v_settings settings;
    test::clip source;
};

// DVD up to its size and Blu-ray beyond, with the GOP and the constant rate of the comparison.
mpeg_v_settings settings_for(int width, int height, scan order)
{
    // Either dimension is enough: 720×576 is still DVD, while 1280×720 is already Blu-ray.
    const bool is_hd = width > 720 || height > 576;
    mpeg_v_settings settings =
        test::preset(is_hd ? TVX_PRESET_BD_HD : TVX_PRESET_DVD, width, height);
    test::set_gop(settings, 12, 3);
    tarvexVideoPerformance(&settings, TVX_PERFORMANCE_QUALITY, preset_quality);
    test::set_constant_rate(settings, is_hd ? 25e6 : 6e6);
    // Set to 0 for bottom_first and progressive alike; what tells these two apart is
    // make_progressive below.
    settings.topfirst = order == scan::top_first;
    if (order == scan::progressive)
        test::make_progressive(settings);
    return settings;
}

test::clip moving_clip(const mpeg_v_settings& settings, int frames)
{
    // Scales the pan with the picture's height, so that content crosses large and small pictures
    // at a like pace: 1 for 576 lines, and 1.875 for 1080, where pan_x becomes 4.3125.
    const double pace = settings.vertical_size / 576.0;
    return test::make_clip(test::filmed({.width = settings.horizontal_size,
                                         .height = settings.vertical_size,
                                         .format = static_cast<chroma>(settings.chroma_format),
                                         .pan_x = 2.3 * pace,
                                         .pan_y = 0.6 * pace,
                                         .zoom = 0.001,
                                         .objects = 5,
                                         .grain = 3,
                                         .interlaced = !settings.progressive_frame,
                                         .top_first = settings.topfirst != 0}),
                           frames);
}

contest made_contest(int width, int height, scan order, int frames)
{
    const mpeg_v_settings settings = settings_for(width, height, order);
    return {settings, moving_clip(settings, frames)};
}

// Takes the size and the scan from the file; the rate and the GOP are still those of settings_for.
contest contest_from_file(const char* name)
{
    std::ifstream file(name, std::ios::binary);
    // A file that can't be opened leaves this empty, so the header and the clip are empty too, and
    // the size check below throws.
    const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(file), {});
    const std::string header(bytes.begin(), std::ranges::find(bytes, '\n'));
    test::clip source = header.starts_with("YUV4MPEG2") ? test::read_y4m(bytes) : test::clip{};
    // The size is tested first, because source[0] needs a picture to exist.
    if (source.size() < 2 || source[0].format != chroma::yuv420)
        throw std::runtime_error(std::string(name) + " is no YUV4MPEG2 file of 4:2:0 pictures");

    // The leading space ties the match to the start of a header field. A header with neither of
    // the two tags below counts as progressive.
    const auto has = [&](const char* tag) { return header.find(tag) != std::string::npos; };
    const scan order = has(" It")   ? scan::top_first
                       : has(" Ib") ? scan::bottom_first
                                    : scan::progressive;
    // Braced initialisers are evaluated from left to right, so settings_for has read the size
    // before the clip is moved away.
    return {settings_for(source[0].width, source[0].height, order), std::move(source)};
}

mpeg_v_settings variant(mpeg_v_settings settings, int search_method, bool all_cores)
{
    settings.search_method = static_cast<uint8_t>(search_method);
    // The flag is added for one thread but not cleared for all cores, so `settings` must come in
    // without it.
    if (!all_cores)
        settings.feature_flags |= TVX_FEATURE_NO_THREADS;
    return settings;
}

std::string ffmpeg_options(const mpeg_v_settings& settings, bool all_cores)
{
    // Through int, because std::to_string of a double would add decimals. The same number as
    // target, minimum and maximum holds ffmpeg to a constant rate, with a buffer as large as ours,
    // turned from VBV units into bits.
    const std::string rate = std::to_string(static_cast<int>(settings.bit_rate));
    return ffmpeg_options_like(settings) + " -b:v " + rate + " -minrate " + rate + " -maxrate " +
           rate + " -bufsize " + std::to_string(settings.vbv_buffer_size * vbv_unit) +
           (all_cores ? " -threads auto" : " -threads 1");
}

// Sorts the caller's vector in place and returns a reference into it, which must not outlive the
// vector or be used across another sort. Five runs give the one at index 2. The vector must not be
// empty.
const timed_stream& median(std::vector<timed_stream>& runs)
{
    std::ranges::sort(runs, {}, &timed_stream::seconds);
    return runs[runs.size() / 2];
}

void print_contest(const contest& match, const ffmpeg_encoder& rival, bool all_cores)
{
    const mpeg_v_settings& settings = match.settings;
    const test::clip& source = match.source;
    // The order here fixes which index of `ours` belongs to which of the rows printed at the end.
    const std::array<int, 2> searches{quick_search, settings.search_method};
    std::vector<timed_stream> theirs;
    std::array<std::vector<timed_stream>, 2> ours;
    // The encoders alternate within a round rather than run in blocks, so that a slow spell of the
    // machine is shared among them instead of falling on one.
    for (int round = 0; round < rounds; ++round) {
        theirs.push_back(rival.run(ffmpeg_options(settings, all_cores)));
        for (size_t i = 0; i < searches.size(); ++i)
            ours[i].push_back(run_tarvex(variant(settings, searches[i], all_cores), source));
    }

    const auto frames = static_cast<double>(source.size());
    // The speed against ffmpeg is a ratio of elapsed times, so above 1 means quicker than ffmpeg.
    // Mbit/s counts 25 frames to the second: 360 frames in 10,800,000 bytes make 6.00.
    const auto print_row = [&](const char* encoder, const timed_stream& run) {
        std::printf("| %d×%d%c | %d | %s | %.0f | %.2f | %.2f | %.2f | %.1f | %.0f |\n",
                    source[0].width, source[0].height, settings.progressive_frame ? 'p' : 'i',
                    all_cores ? cpu_count(cpu_set::available) : 1, encoder, frames / run.seconds,
                    run.cpu_seconds_per_frame() * 1e3, median(theirs).seconds / run.seconds,
                    decoded_luma_psnr(run, source),
                    static_cast<double>(run.bytes.size()) * 8 * 25 / frames / 1e6, run.mebibytes);
    };
    // A copy, because print_row calls median on `theirs` again, and that sort may move elements
    // while `run` refers to one of them.
    print_row("ffmpeg", timed_stream(median(theirs)));
    print_row("method 17, half-pel", median(ours[0]));
    print_row("the preset's search", median(ours[1]));
}

// Under `head`, the rows of each contest on one thread and on all cores.
template <class Rows>
void print_table(const char* head, std::span<const contest> contests, Rows print_rows)
{
    std::puts(head);
    for (const contest& match : contests) {
        // One rival serves both thread settings of a contest, and lives until both have been
        // printed.
        const ffmpeg_encoder rival(match.source);
        print_rows(match, rival, false);
        print_rows(match, rival, true);
    }
}

void print_comparison(std::span<const contest> contests)
{
    print_table("| clip | cores | encoder | frames/s | CPU ms/frame | × ffmpeg | luma PSNR "
                "| Mbit/s | MiB |\n"
                "|---|--:|---|--:|--:|--:|--:|--:|--:|",
                contests, print_contest);
}

constexpr std::array compared_quantisers{4, 8, 16};

// Our bytes at each of compared_quantisers, as a multiple of what ffmpeg needs for the same luma
// PSNR at a constant quantiser of its own.
void print_quality_row(const contest& match, const ffmpeg_encoder& rival, bool all_cores)
{
    // These options carry no bit rate, unlike those of ffmpeg_options, since rival_curve appends a
    // constant quantiser for each of its runs. The curve is built anew for each thread setting, so
    // both encoders use the same one.
    const rival_curve theirs(rival, match.source,
                             ffmpeg_options_like(match.settings) +
                                 (all_cores ? " -threads auto" : " -threads 1"));
    mpeg_v_settings settings = variant(match.settings, match.settings.search_method, all_cores);
    const test::picture& shape = match.source[0];
    std::printf("| %d×%d%c | %d |", shape.width, shape.height,
                settings.progressive_frame ? 'p' : 'i',
                all_cores ? cpu_count(cpu_set::available) : 1);
    double sum = 0;
    for (const int quantiser : compared_quantisers) {
        test::set_constant_quantiser(settings, quantiser);
        // Negative when ours is the smaller: -0.105 prints as 0.90.
        const double log_ratio =
            theirs.log_bytes_ratio(run_tarvex(settings, match.source), match.source);
        sum += log_ratio;
        std::printf(" %.2f |", std::exp(log_ratio));
    }
    // The exponential of the mean logarithm is the geometric mean, in which opposite ratios
    // cancel: 0.5 and 2 give 1.00, where a plain average would give 1.25.
    std::printf(" %.2f |\n", std::exp(sum / compared_quantisers.size()));
}

void print_quality(std::span<const contest> contests)
{
    print_table("\n| clip | cores | bytes × ffmpeg's, at quantiser 4 | 8 | 16 | geometric mean |\n"
                "|---|--:|--:|--:|--:|--:|",
                contests, print_quality_row);
}

// At one quantiser, so that every macroblock is the same work whatever the size.
struct growth_case {
    // Each lap is the same 36 frames, so 1, 10 and 100 laps code 36, 360 and 3600 frames without a
    // longer clip in memory.
    growth_case(int width, int height, int lap_count)
        : settings(variant(settings_for(width, height, scan::progressive), quick_search, false)),
          source(test::make_clip(test::filmed({.width = width, .height = height, .grain = 3}), 36)),
          laps(lap_count)
    {
        // Replaces the constant rate that settings_for has chosen.
        test::set_constant_quantiser(settings, 10);
    }

    mpeg_v_settings settings;
    test::clip source;
    int laps;
    std::vector<timed_stream> runs;
};

void print_growth()
{
    // The first three cases change the length alone, and show whether time per macroblock or
    // memory grows with it; the others change the picture size at 36 frames.
    growth_case cases[]{{352, 288, 1}, {352, 288, 10}, {352, 288, 100},
                        {720, 576, 1}, {1280, 720, 1}, {1920, 1080, 1}};
    for (int round = 0; round < rounds; ++round) {
        for (growth_case& each : cases)
            each.runs.push_back(run_tarvex(each.settings, each.source, each.laps));
    }

    std::puts("\n| picture | macroblocks | frames | ns per macroblock | MiB |\n"
              "|---|--:|--:|--:|--:|");
    for (growth_case& each : cases) {
        const test::picture& shape = each.source[0];
        // Partial macroblocks count as whole ones: 1080 lines need 68 rows, so 1920×1080 has 120 ×
        // 68 = 8160.
        const int macroblocks = (shape.width + 15) / 16 * ((shape.height + 15) / 16);
        const int frames = each.laps * static_cast<int>(each.source.size());
        const timed_stream& run = median(each.runs);
        std::printf("| %d×%d | %d | %d | %.0f | %.1f |\n", shape.width, shape.height, macroblocks,
                    frames, run.seconds * 1e9 / (frames * macroblocks), run.mebibytes);
    }
}

void print_memory()
{
    // The limit is printed next to the measured figure for the reader to compare; passing it
    // doesn't change the exit code.
    struct limited_preset {
        const char* name;
        int code;
        int limit; // in MiB
    };
    constexpr limited_preset presets[]{
        {"DVD", TVX_PRESET_DVD, 24},
        {"HDV HD2", TVX_PRESET_HDV_HD2, 96},
        {"HD DVD", TVX_PRESET_HD_DVD, 96},
        {"Blu-ray HD", TVX_PRESET_BD_HD, 96},
        {"XDCAM EX 1920", TVX_PRESET_XDCAM_EX_1920_VBR_35, 96},
        {"XDCAM HD 4:2:2", TVX_PRESET_XDCAM_422_1080_CBR_50, 96},
    };
    std::puts("\n| preset, on all cores | picture | MiB | limit |\n|---|---|--:|--:|");
    for (const auto& [name, code, limit] : presets) {
        const mpeg_v_settings settings = test::preset(code);
        // Enough frames for every buffer that is taken on first use.
        const timed_stream run = run_tarvex(settings, moving_clip(settings, 4), 10);
        std::printf("| %s | %d×%d | %.1f | %d |\n", name, int{settings.horizontal_size},
                    int{settings.vertical_size}, run.mebibytes, limit);
    }
}

void print_all(const char* file_name)
{
    // A clip from the command line takes the place of the made ones, and the growth and memory
    // tables, which don't depend on it, are left out.
    if (file_name) {
        const std::array yours{contest_from_file(file_name)};
        print_comparison(yours);
        return print_quality(yours);
    }
    const std::array contests{made_contest(720, 576, scan::progressive, 360),
                              made_contest(1920, 1080, scan::top_first, 96),
                              made_contest(720, 576, scan::top_first, 100)};
    // The interlaced 720×576 clip is third so that this can leave it out; it takes part in the
    // quality table alone.
    print_comparison(std::span(contests).first(2));
    print_quality(contests);
    print_growth();
    print_memory();
}

} // namespace
} // namespace tarvex::bench

int main(int argc, char** argv)
try {
    // Line buffering makes each finished line appear at once even when the output goes to a file
    // or pipe. It has to be set before anything is printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    tarvex::bench::print_all(argc > 1 ? argv[1] : nullptr);
} catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
}

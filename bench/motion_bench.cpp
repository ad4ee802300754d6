// What each search method costs and gains: the DVD preset at constant quantisers on one thread,
// against the ffmpeg program's MPEG-2 encoder with its defaults and the same GOP.
//
//     motion_bench [search_method...]
#include "equal_psnr.h"

#include "support/encoder_host.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

namespace tarvex::bench {
namespace {

constexpr int frames = 25;
// Each must also be among rival_curve::quantisers, or ffmpeg's time for it would be missing from
// rival_seconds_ and the speeds would come out too low.
constexpr std::array compared_quantisers{3, 6, 12};

// One clip, and how the rival does on it.
class contest {
public:
    explicit contest(bool interlaced)
        : settings_(dvd_settings(interlaced)),
          source_(test::make_clip(test::filmed({.width = settings_.horizontal_size,
                                                .height = settings_.vertical_size,
                                                .pan_x = 2.3,
                                                .pan_y = 0.6,
                                                .zoom = 0.003,
                                                .objects = 5,
                                                .grain = 2,
                                                .interlaced = interlaced,
                                                .top_first = settings_.topfirst != 0}),
                                  frames)),
          rival_(ffmpeg_encoder(source_), source_, ffmpeg_options_like(settings_) + " -threads 1")
    {
        // The curve has more points than are compared, so just the matching ones are added up, to
        // set against our time for the same quantisers.
        for (const operating_point& point : rival_.points()) {
            if (std::ranges::count(compared_quantisers, point.quantiser))
                rival_seconds_ += point.cpu_seconds;
        }
    }

    void print_score(int search_method) const
    {
        // A copy, so that one method's settings don't carry over to the next.
        mpeg_v_settings settings = settings_;
        settings.search_method = static_cast<uint8_t>(search_method);
        double seconds = 0, log_ratio = 0;
        for (const int quantiser : compared_quantisers) {
            test::set_constant_quantiser(settings, quantiser);
            const timed_stream coded = run_tarvex(settings, source_);
            seconds += coded.cpu_seconds;
            log_ratio += rival_.log_bytes_ratio(coded, source_);
        }
        // Three quantisers of 25 frames are 75 frames, so 1.5 processor seconds print as 50
        // frames/s. A double, so that the divisions below aren't done in integers.
        constexpr double runs = compared_quantisers.size();
        std::printf(" | %8.0f %6.2f %6.2f", runs * frames / seconds, rival_seconds_ / seconds,
                    std::exp(log_ratio / runs));
    }

private:
    static mpeg_v_settings dvd_settings(bool interlaced)
    {
        mpeg_v_settings settings = test::preset(TVX_PRESET_DVD);
        if (!interlaced)
            test::make_progressive(settings);
        settings.feature_flags |= TVX_FEATURE_NO_THREADS;
        return settings;
    }

    // Members are initialised in this order, and it must stay: the clip is made from the settings,
    // and the curve from both.
    mpeg_v_settings settings_;
    test::clip source_;
    rival_curve rival_;
    double rival_seconds_ = 0;
};

void print_table(const std::vector<int>& search_methods)
{
    // Built once for all methods, as each contest runs ffmpeg at all eight quantisers of the
    // curve.
    const std::array contests{contest(false), contest(true)};
    const int of_preset = test::preset(TVX_PRESET_DVD).search_method;
    std::puts("Speed, and bytes at equal luma PSNR, as multiples of ffmpeg's.\n"
              "                 | progressive            | interlaced\n"
              "method  half-pel | frames/s  speed  bytes | frames/s  speed  bytes");
    for (const int search_method : search_methods) {
        // The lowest bit is half-pel search and the rest is the method: 35 prints as 17 and yes.
        std::printf("%6d  %-8s", search_method >> 1, search_method & 1 ? "yes" : "no");
        for (const contest& each : contests)
            each.print_score(search_method);
        std::puts(search_method == of_preset ? "  the preset's own" : "");
        // A row takes many encodings, so it is shown as soon as it is complete.
        std::fflush(stdout);
    }
}

} // namespace
} // namespace tarvex::bench

int main(int argc, char** argv)
{
    std::vector<int> search_methods;
    // Arguments are the combined codes, not the method numbers of the table: 34 is method 17
    // without half-pel. Text that isn't a number becomes 0.
    for (int i = 1; i < argc; ++i)
        search_methods.push_back(std::atoi(argv[i]));
    if (search_methods.empty()) {
        // One more than the highest code, so that the codes from 0 up to and including it are
        // filled in.
        search_methods.resize(TVX_SEARCH_METHOD(17, true) + 1);
        std::iota(search_methods.begin(), search_methods.end(), 0);
    }
    tarvex::bench::print_table(search_methods);
}

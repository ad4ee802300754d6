/*
 * Renders short synthetic clips, builds encoder settings for them, and measures how an encode of
 * such a clip used its buffer and its rate. A clip is put together frame by frame from cached
 * looping shots and from black, white and noise pictures, chosen by the kind of footage and the
 * frame number. A trial encodes the clip in one or two passes, parses the stream and runs the
 * buffer check on it. The clip is needed again after coding, since stuffing is judged by the
 * source frame behind each coded picture.
 */
#include "support/footage.h"

#include "support/memory_store.h"
#include "support/stream_parser.h"

#include <algorithm>
#include <map>

namespace tarvex::test {
namespace {

// Counts up to `top` and down again.
int to_and_fro(int frame, int top)
{
    // The period is 2 * top frames. With a top of 23, frame 23 gives 23, frame 30 gives 23 - 7 =
    // 16 and frame 46 is back at 0. `top` must not be 0, and a negative frame would give a
    // negative result.
    return top - std::abs(frame % (2 * top) - top);
}

// Rendering takes longer than coding, so a short shot is played forwards and backwards.
class looped_shot {
public:
    explicit looped_shot(const scene& shot) : shot_(shot) {}

    const picture& at(int frame)
    {
        // However long the clip, a shot renders at most the 24 places from 0 to 23. Map nodes do
        // not move, so references handed out earlier stay good when later places are added, for as
        // long as the shot lives.
        const auto [place, is_new] = rendered_.try_emplace(to_and_fro(frame, 23));
        if (is_new)
            place->second = render(shot_, place->first);
        return place->second;
    }

private:
    scene shot_;
    std::map<int, picture> rendered_;
};

mpeg_v_settings sized_settings(int width, int height, int vbv_size, int rate_mode, double rate)
{
    mpeg_v_settings settings = preset(TVX_PRESET_MPEG2, width, height);
    settings.vbv_buffer_size = vbv_size;
    // The count of bands would make the figures depend on the machine.
    settings.feature_flags |= TVX_FEATURE_NO_THREADS;
    tarvexVideoPerformance(&settings, TVX_PERFORMANCE_SPEED, 16);
    // At variable rate the peak follows from the average: 9.6 Mbit/s for 6 Mbit/s.
    if (rate_mode == TVX_RATE_CBR)
        set_constant_rate(settings, rate);
    else
        set_variable_rate(settings, rate, 1.6 * rate);
    return settings;
}

// A shot of 17 frames, then as many black ones.
bool in_black_shot(int frame)
{
    // False for frames 0 to 16, true for 17 to 33, false again from 34.
    return frame / 17 % 2 == 1;
}

// Often enough to matter, and never in step with a group of pictures.
bool is_flash(int frame)
{
    // The first flashes are frames 30, 61 and 92, so a clip of 30 frames or fewer has none.
    return frame % 31 == 30;
}

bool is_flat(const picture& frame)
{
    // Luma fills the first width * height samples; chroma is not looked at. The picture must have
    // at least one sample, because minmax has no answer for an empty range.
    const auto luma =
        std::span(frame.samples).first(static_cast<size_t>(frame.width) * frame.height);
    const auto [low, high] = std::ranges::minmax(luma);
    return low == high;
}

// Behind pictures of frames that are not flat, and whose quantisers all lie above the finest.
size_t needless_stuffing(const parsed_stream& stream, const clip& source)
{
    size_t bytes = 0;
    for (const parsed_picture& pic : stream.pictures) {
        // A single slice at quantiser 1 is enough to excuse the picture: {1, 5} is skipped, {2, 5}
        // is counted. A picture without any slice quantisers is skipped too, which also keeps min
        // from an empty range.
        const bool finest =
            pic.slice_quantisers.empty() || std::ranges::min(pic.slice_quantisers) <= 1;
        if (!finest && !is_flat(source.at(static_cast<size_t>(pic.display_index))))
            bytes += pic.stuffing;
    }
    return bytes;
}

} // namespace

std::string_view name_of(footage kind)
{
    switch (kind) {
    case footage::still:
        return "still";
    case footage::calm:
        return "calm";
    case footage::lively:
        return "lively";
    case footage::cuts:
        return "cuts";
    case footage::fades:
        return "fades";
    case footage::noise:
        return "noise";
    case footage::noise_bursts:
        return "noise bursts";
    case footage::calm_to_black:
        return "calm, cut to black";
    case footage::lively_to_black:
        return "lively, cut to black";
    case footage::flashes:
        return "flashes";
    case footage::grainy:
        return "grainy";
    case footage::soft:
        return "soft";
    }
    return "?";
}

clip make_footage(footage kind, const mpeg_v_settings& settings, int frames, bool interlaced)
{
    const int width = settings.horizontal_size, height = settings.vertical_size;
    const chroma format =
        settings.chroma_format == TVX_CHROMA_422 ? chroma::yuv422 : chroma::yuv420;
    // What a camera adds: things that move on the spot, objects that turn, light that changes;
    // less of each than `filmed` gives the benchmark's clips, and the rate tables are measured on
    // these amounts.
    const auto shoot = [&](scene shot, bool detailed = true) {
        // Shape, movement and light are overwritten here whatever the caller gave; seed, pan,
        // zoom, objects and grain pass through.
        shot.width = width;
        shot.height = height;
        shot.format = format;
        shot.interlaced = interlaced;
        shot.top_first = settings.topfirst != 0;
        shot.sway = 1.5;
        shot.turn = 0.01;
        shot.swell = 0.05;
        shot.drift = 0.03;
        shot.shadow = 0.2;
        shot.fine_detail = detailed;
        shot.chroma_grain = shot.grain / 3;
        shot.soft_grain = true;
        return looped_shot(shot);
    };
    // All four shots are set up for every kind, but a shot renders nothing until `at` is called,
    // so those not used cost little.
    looped_shot calm = shoot({.grain = 3});
    looped_shot lively = shoot({.seed = 2, .pan_x = -4, .zoom = 0.004, .objects = 5, .grain = 10});
    looped_shot grainy = shoot({.seed = 3, .grain = 24});
    looped_shot soft = shoot({.seed = 4}, false);
    const picture black(width, height, format);
    const picture white(width, height, format, 235);
    const auto noise = [&](int frame) { return noise_picture(width, height, format, frame); };

    const auto picture_at = [&](int frame) {
        const int shot = frame / 17;
        // Each case returns by value, so the clip gets copies that outlive the shots' caches.
        switch (kind) {
        case footage::still:
            return calm.at(0);
        case footage::calm:
            return calm.at(frame);
        case footage::lively:
            return lively.at(frame);
        case footage::cuts:
            // Frames 0 to 16 are calm, 17 to 33 black, 34 to 50 lively, then calm again. The shots
            // are asked for the clip's own frame number, so they do not restart at a cut.
            return shot % 3 == 0 ? calm.at(frame) : shot % 3 == 1 ? black : lively.at(frame);
        case footage::fades:
            // The weight is 0 at frame 0, 0.5 at frame 10, 1 at frame 20 and 0 again at frame 40.
            return blend(black, lively.at(frame), to_and_fro(frame, 20) / 20.0);
        case footage::noise_bursts:
            // Odd shots are noise. Of the even ones, 0 and 4 are calm and 2 and 6 are black.
            return shot % 2 ? noise(frame) : shot % 4 ? black : calm.at(frame);
        case footage::calm_to_black:
            return in_black_shot(frame) ? black : calm.at(frame);
        case footage::lively_to_black:
            return in_black_shot(frame) ? black : lively.at(frame);
        case footage::flashes:
            return is_flash(frame) ? white : calm.at(frame);
        case footage::grainy:
            return grainy.at(frame);
        case footage::soft:
            return soft.at(frame);
        case footage::noise:
            break;
        }
        return noise(frame);
    };
    clip pictures;
    for (int frame = 0; frame < frames; ++frame)
        pictures.push_back(picture_at(frame));
    return pictures;
}

mpeg_v_settings full_size(int rate_mode)
{
    return sized_settings(720, 576, 112, rate_mode, full_rate);
}

mpeg_v_settings quarter_size(int rate_mode)
{
    return sized_settings(352, 288, 28, rate_mode, quarter_rate);
}

void with_preset_floor(mpeg_v_settings& settings)
{
    // The average and the peak must be set before this, and the peak must not be 0. An average of
    // 6 Mbit/s with a peak of 9.6 gives 36 * 0.85 / 9.6, about 3.19 Mbit/s.
    settings.min_bit_rate =
        settings.avg_bit_rate * settings.avg_bit_rate * 0.85 / settings.max_bit_rate;
}

host_options with_every_frame(frame_extras extras)
{
    return {.extras = [=](int) { return extras; }};
}

host_options with_frame(int number, frame_extras extras)
{
    // Both this callback and the one above hold their own copy of the extras, so they may be
    // called after the arguments are gone.
    return {.extras = [=](int frame) { return frame == number ? extras : frame_extras{}; }};
}

std::string_view name_of(rate_pass mode)
{
    switch (mode) {
    case rate_pass::constant:
        return "constant";
    case rate_pass::one:
        return "one pass";
    case rate_pass::two:
        return "two passes";
    }
    return "?";
}

mpeg_v_settings settings_for(rate_pass mode, bool full)
{
    const int rate_mode = mode == rate_pass::constant ? TVX_RATE_CBR : TVX_RATE_VBR;
    mpeg_v_settings settings = full ? full_size(rate_mode) : quarter_size(rate_mode);
    if (mode != rate_pass::constant)
        with_preset_floor(settings);
    return settings;
}

rate_trial run_rate_trial(const mpeg_v_settings& settings, const clip& source, rate_pass mode)
{
    // Has to outlive both passes: the second pass is given the same store that the first one was.
    memory_store store;
    const auto pass = [&](uint32_t which) {
        return encode(settings, source,
                      {.init_options = which,
                       .init_list = {static_cast<bufstream*>(&store)},
                       .reconstruct = false});
    };
    rate_trial trial;
    if (mode == rate_pass::two) {
        pass(TVX_INIT_FIRST_PASS);
        trial.coded = pass(TVX_INIT_SECOND_PASS);
    } else {
        trial.coded = encode(settings, source, without_reconstruction);
    }
    const parsed_stream stream = parse_stream(trial.coded.bytes());
    trial.buffer = check_vbv(stream);
    const double asked = mode == rate_pass::constant ? settings.bit_rate : settings.avg_bit_rate;
    // 6.3 Mbit/s where 6 were asked for gives 0.05; a stream that is too small gives a negative
    // error.
    trial.rate_error = trial.buffer.average_rate / asked - 1;
    trial.needless_stuffing =
        8.0 * static_cast<double>(needless_stuffing(stream, source)) / trial.buffer.duration;
    return trial;
}

} // namespace tarvex::test

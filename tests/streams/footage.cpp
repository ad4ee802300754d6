/*
 * Builds test clips of various kinds, along with encoder settings and host options to run them
 * with. make_footage takes its picture size from the settings and chooses a source for each frame:
 * a looped shot, black, noise or a blend. The settings are made without threads, and the clips
 * depend only on kind, size and frame number, so runs can be compared.
 */
#include "footage.h"

#include <map>

namespace tarvex::test {
namespace {

// Counts up to `top` and down again.
int to_and_fro(int frame, int top)
{
    return top - std::abs(frame % (2 * top) - top);
}

// Rendering takes longer than coding, so a short shot is played forwards and backwards.
class looped_shot {
public:
    explicit looped_shot(const scene& shot) : shot_(shot) {}

    const picture& at(int frame)
    {
        // At most 24 pictures, 0 to 23, are rendered; frame 24 shows number 22 again. try_emplace
        // puts in an empty picture if the number is new, and it is filled right after. Map entries
        // do not move, so returned references stay valid.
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
    // Any mode other than CBR is taken as variable, with a peak of 1.6 times the mean: 5 Mbit/s
    // may rise to 8.
    if (rate_mode == TVX_RATE_CBR)
        set_constant_rate(settings, rate);
    else
        set_variable_rate(settings, rate, 1.6 * rate);
    return settings;
}

} // namespace

clip make_footage(footage kind, const mpeg_v_settings& settings, int frames)
{
    const int width = settings.horizontal_size, height = settings.vertical_size;
    looped_shot calm({.width = width, .height = height, .grain = 3});
    looped_shot lively({.width = width,
                        .height = height,
                        .seed = 2,
                        .pan_x = -4,
                        .zoom = 0.004,
                        .objects = 5,
                        .grain = 10});
    const picture black(width, height, chroma::yuv420);
    const auto noise = [&](int frame) {
        return noise_picture(width, height, chroma::yuv420, frame);
    };

    // Returns a copy, so the looped shots keep their own pictures.
    const auto picture_at = [&](int frame) {
        const int shot = frame / 17;
        switch (kind) {
        case footage::still:
            return calm.at(0);
        case footage::calm:
            return calm.at(frame);
        case footage::lively:
            return lively.at(frame);
        case footage::cuts:
            // Shots of 17 frames take turns: calm from 0, black from 17, lively from 34, calm
            // again from 51.
            return shot % 3 == 0 ? calm.at(frame) : shot % 3 == 1 ? black : lively.at(frame);
        case footage::fades:
            // The factor climbs from 0 at frame 0 to 1 at frame 20 and is back at 0 at frame 40.
            return blend(black, lively.at(frame), to_and_fro(frame, 20) / 20.0);
        case footage::noise_bursts:
            // Every odd shot is noise, and the even ones between alternate: calm, noise, black,
            // noise.
            return shot % 2 ? noise(frame) : shot % 4 ? black : calm.at(frame);
        default:
            return noise(frame);
        }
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

host_options with_every_frame(frame_extras extras)
{
    // The extras are copied, but the records in them are pointers, so the caller must keep those
    // records alive while the options are in use.
    return {.extras = [=](int) { return extras; }};
}

host_options with_frame(int number, frame_extras extras)
{
    return {.extras = [=](int frame) { return frame == number ? extras : frame_extras{}; }};
}

} // namespace tarvex::test

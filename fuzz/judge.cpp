/*
 * Decodes a finished stream and compares it with the pictures that the encoder handed back. Both
 * sides are lists in display order, cut to the displayed size, so that one index means the same
 * picture in either. An empty picture means that nothing is known of it: its place still counts,
 * but its samples are not compared. A broken promise ends the process in require, so code behind a
 * require may rely on what it tested.
 */
#include "judge.h"

#include "decoder/test_decoder.h"
#include "settings/load_settings.h"
#include "support/outside_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tarvex::test {
namespace {

// Tiny pictures and the finest quantisers show the rounding of an inverse transform more.
constexpr double least_psnr = no_drift_psnr - 6;

// The source has to be at least as large as the settings say; hostile_host rounds 18 samples up to
// 20, and the surplus is cut off here.
picture displayed_part(const picture& whole, const mpeg_v_settings& settings)
{
    picture part(settings.horizontal_size, settings.vertical_size, whole.format);
    for (int i = 0; i < 3; ++i) {
        for (int y = 0; y < part.plane(i).height; ++y)
            std::copy_n(whole.plane(i).row(y), part.plane(i).width, part.plane(i).row(y));
    }
    return part;
}

// What is handed back for a skipped B picture is a reference picture, but not always the one that
// it shows.
void forget_skipped_b_pictures(clip& pictures, const std::vector<coded_frame>& frames)
{
    // Walks from picture i to the nearest one that is no B picture and tells whether the two are
    // equal, or might be because that one is empty. In I B B P, picture 1 is held against 0 and 3.
    const auto may_repeat = [&](int i, int step) {
        for (int other = i; other >= 0 && other < std::ssize(frames); other += step) {
            if (frames[other].type != pic_type::b)
                return pictures[other].samples.empty() || pictures[other] == pictures[i];
        }
        return false;
    };
    // Only B pictures are emptied and only others serve as references, so an emptied one does not
    // change the answer for those after it.
    for (int i = 0; i < std::ssize(frames); ++i) {
        if (frames[i].type == pic_type::b && (may_repeat(i, -1) || may_repeat(i, 1)))
            pictures[i] = {};
    }
}

decoded_stream decode_ourselves(const mpeg_v_settings& settings,
                                const std::vector<coded_frame>& frames)
{
    sequence_params seq;
    load_settings(seq, settings);
    test_decoder decoder({.width = seq.coded_width,
                          .height = seq.coded_height,
                          .mpeg2 = seq.mpeg2,
                          .format = seq.chroma_format});
    decoded_stream result;
    std::vector<decoded_frame> decoded;
    bool closed = false;
    for (const coded_frame& frame : frames) {
        const bool is_b = frame.type == pic_type::b;
        // B pictures inherit the answer from the last picture that is none. In the coded order I B
        // B P B with a closed group at the I, it holds for the first two B pictures; the P has no
        // group header and ends it.
        closed = is_b ? closed : starts_closed_gop(frame);
        decoded.push_back(decoder.decode(frame, is_b && closed));
        // Damage is only noted here, and require_same reports all of it at once. The number counts
        // in coded order, not display order.
        if (decoded.back().damage != frame_damage{})
            result.complaints +=
                "coded picture " + std::to_string(decoded.size() - 1) + " is damaged; ";
    }
    for (const decoded_frame& frame : in_display_order(std::move(decoded)))
        result.pictures.push_back(displayed_part(frame.contents, settings));
    return result;
}

void require_same(const std::string& decoder, const decoded_stream& decoded, const clip& expected)
{
    require(decoded.complaints.empty(), decoder + " is content: " + decoded.complaints);
    // Has to come before the loop, which indexes the decoded pictures by the expected ones.
    require(decoded.pictures.size() == expected.size(), decoder + " shows every picture");
    for (size_t i = 0; i < expected.size(); ++i) {
        if (expected[i].samples.empty() || expected[i] == decoded.pictures[i])
            continue;
        // Decoders may round the inverse transform differently, so a mismatch is accepted down to
        // least_psnr.
        const double psnr = worst_psnr({decoded.pictures[i]}, {expected[i]});
        require(psnr >= least_psnr, decoder + " does not drift: picture " + std::to_string(i) +
                                        " is at " + std::to_string(psnr) + " dB");
    }
}

} // namespace

void require(bool kept, const std::string& promise)
{
    if (kept)
        return;
    std::fprintf(stderr, "Broken promise: %s\n", promise.c_str());
    // A fuzzer takes an abort for a crash and so reports the input that led here.
    std::abort();
}

bool starts_closed_gop(const coded_frame& frame)
{
    // Only what precedes the picture itself is searched, and the first group header decides.
    byte_span headers = std::span(frame.bytes).first(frame.picture_offset);
    while (const auto unit = next_start_code(headers)) {
        if (unit->code() == start_code::group)
            return read_closed_gop(*unit);
    }
    return false;
}

void judge_stream(const mpeg_v_settings& settings, std::span<const uint8_t> stream,
                  clip reconstruction)
{
    const std::vector<coded_frame> frames = split_into_frames(stream);
    require(reconstruction.empty() || reconstruction.size() == frames.size(),
            "the stream has a picture for every frame");
    // An empty list grows to one empty picture per frame, so the steps below can index it by
    // frame.
    reconstruction.resize(frames.size());
    for (picture& frame : reconstruction) {
        // Cropping an empty picture would make it look like a known one.
        if (!frame.samples.empty())
            frame = displayed_part(frame, settings);
    }
    forget_skipped_b_pictures(reconstruction, in_display_order(frames));

    require_same("our decoder", decode_ourselves(settings, frames), reconstruction);
    // Static, so the environment is read once per process.
    static const bool outside_too = std::getenv("TARVEX_JUDGE");
    if (outside_too) {
        require_same("ffmpeg", decode_with_ffmpeg(stream), reconstruction);
        // It shows nothing sensible of MPEG-1 pictures that have more rows than slice start codes.
        if (!is_mpeg1_type(settings.video_type) || settings.vertical_size <= max_plain_slice_height)
            require_same("mpeg2dec", decode_with_mpeg2dec(stream), reconstruction);
    }
}

} // namespace tarvex::test

// Hours of video, and gigabytes of it, into a sink that keeps nothing: memory must stay flat, and
// the rates, the times, the time codes and the summary must stay right. Exits with 1 if they do
// not.
#include "support/encoder_host.h"
#include "support/memory_store.h"
#include "support/stream_parser.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

namespace tarvex::test {
namespace {

constexpr int width = 96;
constexpr int height = 64;
constexpr int64_t frame_ticks = 900'900; // 29.97 Hz, at 27 MHz
constexpr double frame_rate = 27e6 / frame_ticks;

// Counts one picture at a time, as a tape deck would, and so shares no formula with the library.
void advance(time_code& code)
{
    // Each unit carries into the next before the remainders are taken below; reducing pictures
    // first would lose the carry into seconds.
    code.seconds += ++code.pictures / 30;
    code.minutes += code.seconds / 60;
    code.hours = (code.hours + code.minutes / 60) % 24;
    code.pictures %= 30;
    code.seconds %= 60;
    code.minutes %= 60;
    // Drop-frame codes skip pictures 0 and 1 of each minute but the tenth ones: 00:00:59;29 is
    // followed by 00:01:00;02, and 00:09:59;29 by 00:10:00;00.
    if (code.pictures == 0 && code.seconds == 0 && code.minutes % 10 != 0)
        code.pictures = 2;
}

// Looks at each picture as it is completed, and then forgets it.
class discarding_sink : public output_stream {
public:
    // A rate of 0 stands for a variable one and turns the vbv_delay check off.
    explicit discarding_sink(double constant_rate) : constant_rate_(constant_rate)
    {
        // A callback without captures, so it finds its sink by casting the stream that it is
        // given. Other kinds of record are ignored.
        info = [](bufstream* stream, uint32_t, uint32_t id, void* record, uint32_t) {
            if (id == BS_INFO_PICTURE)
                static_cast<discarding_sink*>(stream)->take(*static_cast<bs_picture_info*>(record));
            return 0;
        };
    }

    // Includes what has arrived since the last completed picture and is still in the buffer.
    int64_t total_bytes() const { return taken_ + std::ssize(bytes); }

    int64_t pictures = 0;
    int64_t wrong_records = 0;
    int64_t wrong_time_codes = 0;
    double worst_delay_error = 0; // in 90 kHz ticks
    time_code clock{.drop_frame = true};

private:
    void take(const bs_picture_info& record)
    {
        // The headers are enough, and those of the sequence are needed to parse the rest.
        const size_t head = std::min<size_t>(bytes.size(), record.header_end_offset + 8);
        // Everything before the first picture's start code is kept, to be put in front of later
        // pictures that come without a GOP header.
        if (pictures == 0)
            headers_.assign(bytes.begin(), bytes.begin() + record.start_code_offset);
        std::vector<uint8_t> alone =
            record.header_flags & TVX_HEADER_GOP ? decltype(bytes)() : headers_;
        alone.insert(alone.end(), bytes.begin(), bytes.begin() + head);
        const parsed_stream parsed = parse_stream(alone);
        const parsed_picture& picture = parsed.pictures.at(0);

        if (record.header_flags & TVX_HEADER_GOP) {
            // temporal_reference counts in display order from the start of its GOP, so this base
            // turns it into a position in the whole video: 2 in a GOP that starts at picture 12 is
            // picture 14.
            gop_start_ = pictures;
            wrong_time_codes += parsed.gops.at(0).time != clock;
        }
        const int64_t shown = gop_start_ + picture.temporal_reference;
        // Display runs one frame behind decoding, which gives B-pictures time to be reordered:
        // with I0 P3 B1, B1 is decoded third, at 2 frames, and shown at 1 + 1 = 2 frames. However
        // many fields differ, a picture counts once.
        wrong_records += record.size != std::ssize(bytes) ||
                         record.decode_time != pictures * frame_ticks ||
                         record.present_time != (shown + 1) * frame_ticks;
        if (constant_rate_ != 0)
            check_delay(taken_ + record.start_code_offset + 4, picture.vbv_delay);

        // The clock moves after the comparisons, so at a GOP header it shows the time of that
        // GOP's first picture. Clearing the buffer makes the next record's offsets start from 0,
        // which is why `taken_` is added to them.
        advance(clock);
        ++pictures;
        taken_ += std::ssize(bytes);
        bytes.clear();
    }

    // A picture's start code arrives at the stream's rate, and waits for its decoding time.
    void check_delay(int64_t position, int vbv_delay)
    {
        // Arrival plus vbv_delay less decoding time, which is the same for all pictures when
        // vbv_delay is right. At 300,000 bit/s a byte takes 2.4 ticks of 90 kHz, and a frame lasts
        // 900,900 / 300 = 3003.
        const double start = 90'000 * 8 * static_cast<double>(position) / constant_rate_ +
                             vbv_delay - static_cast<double>(pictures * frame_ticks) / 300;
        // The first picture sets the reference, so a constant offset isn't counted as an error,
        // while slow drift is, since later pictures are compared with the first and not with their
        // neighbours.
        if (pictures == 0)
            first_decoding_ = start;
        worst_delay_error = std::max(worst_delay_error, std::abs(start - first_decoding_));
    }

    double constant_rate_;
    std::vector<uint8_t> headers_;
    int64_t taken_ = 0;
    int64_t gop_start_ = 0;
    double first_decoding_ = 0;
};

int64_t resident_kbytes()
{
    int64_t size = 0, resident = 0;
    // The first two fields of statm are the total and the resident size, both in pages.
    std::ifstream("/proc/self/statm") >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE) / 1024;
}

// Six shots, which are played round and round.
clip make_footage()
{
    clip footage;
    // The shots last 47, 54, 61, 68, 75 and 82 frames, 387 in all, so their cuts fall at uneven
    // distances.
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        const scene shot{.width = width, .height = height, .seed = seed, .grain = 4};
        std::ranges::move(make_clip(shot, 40 + 7 * seed), std::back_inserter(footage));
    }
    return footage;
}

struct long_run {
    const char* name;
    int frames;
    int rate_mode;
    double rate;
    double tolerance; // of the rate
    uint32_t features;
    uint32_t pass = 0;
};

mpeg_v_settings settings_of(const long_run& run)
{
    mpeg_v_settings settings = preset(TVX_PRESET_MPEG2, width, height);
    settings.frame_rate_code = TVX_FPS_29_97;
    settings.drop_frame = 1;
    settings.feature_flags |= run.features;
    settings.profile = TVX_PROFILE_422;
    settings.level = TVX_LEVEL_HIGH;
    settings.vbv_buffer_size = 0;
    if (run.rate_mode == TVX_RATE_CBR)
        set_constant_rate(settings, run.rate);
    else
        set_variable_rate(settings, run.rate, 3 * run.rate);
    return settings;
}

// Passes the condition through, so that a list of checks reports all its failures rather than
// stopping at the first.
bool check(bool holds, const char* what)
{
    if (!holds)
        std::printf("    WRONG: %s\n", what);
    return holds;
}

// `store` belongs to the caller and outlives the run, because a second pass needs what the first
// one left in it.
bool perform(const long_run& run, const clip& footage, memory_store& store)
{
    message_log log;
    mpeg_v_settings settings = settings_of(run);
    discarding_sink sink(run.rate_mode == TVX_RATE_CBR ? run.rate : 0);
    encoder_context* encoder = tarvexVideoNew(message_log::get_rc, &settings, 0, -1, 0, 0);
    // Converted to the base class first: a void pointer carries no type, so it must already hold
    // the address of the bufstream part.
    void* const option = static_cast<bufstream*>(&store);
    int result = tarvexVideoInit(encoder, &sink, run.pass, &option);

    int64_t early_kbytes = 0;
    size_t warnings = 0;
    for (int frame = 0; frame < run.frames && result == TVX_OK; ++frame) {
        result = tarvexVideoPutFrame(encoder, footage[frame % footage.size()].samples.data(), width,
                                     width, height, TVX_FOURCC_I420, 0, nullptr);
        // The baseline is taken after a tenth of the run, at frame 20,000 of 200,000, when buffers
        // taken on first use are already there.
        if (frame == run.frames / 10)
            early_kbytes = resident_kbytes();
        // The log must not be what grows.
        if (frame % 100 == 0) {
            // Counted before the log is cleared; those after the last clearing are added when the
            // total is printed.
            warnings += log.warnings().size();
            log.clear();
        }
    }
    const int64_t growth = resident_kbytes() - early_kbytes;
    // Called even if a frame has failed. It comes after the memory reading and the last clearing
    // of the log, so the summary lines are still there to be checked.
    result |= tarvexVideoDone(encoder, 0);
    // Has to be asked before the encoder is freed.
    const uint32_t peak = tarvexVideoGetMaxBitrate(encoder);
    tarvexVideoFree(encoder);

    // 3,600 frames last 120.12 s, so 300 Mbit/s makes 4,504,500,000 bytes, more than 32 bits can
    // count.
    const double rate = 8 * static_cast<double>(sink.total_bytes()) * frame_rate / run.frames;
    std::printf("%s: %d frames, %" PRId64 " bytes, until %02d:%02d:%02d;%02d\n", run.name,
                run.frames, sink.total_bytes(), sink.clock.hours, sink.clock.minutes,
                sink.clock.seconds, sink.clock.pictures);
    std::printf("    rate %+.3f %%, peak %u bit/s, vbv_delay within %.2f ticks, memory %+" PRId64
                " KB, %zu warnings\n",
                100 * (rate / run.rate - 1), peak, sink.worst_delay_error, growth,
                warnings + log.warnings().size());
    for (const std::string& line : log.information()) {
        if (line.starts_with("   "))
            std::printf(" %s\n", line.c_str());
    }

    // A first pass fills the host's store.
    constexpr int64_t slack_kbytes = 256;
    const std::array verdicts{
        check(result == TVX_OK && sink.pictures == run.frames, "not every frame was coded"),
        check(growth <= slack_kbytes || run.pass == TVX_INIT_FIRST_PASS, "memory grows"),
        check(std::abs(rate / run.rate - 1) <= run.tolerance, "the rate"),
        check(sink.worst_delay_error <= 1, "vbv_delay drifts"),
        check(sink.wrong_records == 0, "sizes or times"),
        check(sink.wrong_time_codes == 0, "time codes"),
        check(log.contains("Total size  = " + std::to_string(sink.total_bytes()) + " bytes") &&
                  log.contains("Bitrate avg = " + std::to_string(std::llround(rate)) + " bps"),
              "the summary")};
    return std::ranges::count(verdicts, false) == 0;
}

constexpr uint32_t alone = TVX_FEATURE_NO_THREADS;
constexpr uint32_t scenes = TVX_FEATURE_THUMBNAIL_SCENE_CUTS;

// The order matters for the last two: the second pass reads the store that the first has filled.
// 200,000 frames are about 1 hour 51 minutes.
constexpr std::array runs{
    long_run{"Beyond 4 GiB", 3'600, TVX_RATE_CBR, 300e6, 0.002, 0},
    long_run{"Constant rate", 200'000, TVX_RATE_CBR, 300e3, 0.001, scenes},
    long_run{"Variable rate", 200'000, TVX_RATE_VBR, 300e3, 0.02, alone},
    // At twice this rate, pictures of so few macroblocks overshoot by more than a second pass may
    // take back from each.
    long_run{"First pass", 200'000, TVX_RATE_VBR, 150e3, 0.15, alone | scenes, TVX_INIT_FIRST_PASS},
    long_run{"Second pass", 200'000, TVX_RATE_VBR, 150e3, 0.01, alone | scenes,
             TVX_INIT_SECOND_PASS},
};

} // namespace
} // namespace tarvex::test

int main()
{
    using namespace tarvex::test;
    const clip footage = make_footage();
    memory_store store;
    bool all_right = true;
    for (const long_run& run : runs) {
        // &= doesn't short-circuit, so the remaining runs are still performed after one has
        // failed.
        all_right &= perform(run, footage, store);
        std::fflush(stdout);
    }
    return all_right ? 0 : 1;
}

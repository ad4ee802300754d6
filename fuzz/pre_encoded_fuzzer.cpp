// Hostile pre-encoded pictures, mixed with fresh ones, through the public interface.
//
// An input is two bytes of options and then frames, each made of `separator`, a byte of
// `frame_option` bits and the data. With TARVEX_JUDGE set in the environment, the outside decoders
// judge every stream that is not passed through; use that with -runs=0 on a corpus.
#include "judge.h"
#include "support/coded_frames.h"
#include "support/encoder_host.h"
#include "support/outside_decoder.h"
#include "support/random_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace tarvex::test {
namespace {

constexpr int width = 48;
constexpr int height = 64;
constexpr size_t option_bytes = 2;
constexpr int max_frames = 12;

// A reserved start code.
constexpr std::array<uint8_t, 4> separator{0, 0, 1, 0xb0};

enum frame_option : uint8_t {
    with_picture = 0x01,
    decode = 0x02,
    closed_gop = 0x04,
    fresh = 0x08,
    stuffed = 0x10, // which makes it too big to be copied
    stored = 0xe0,  // all three bits, since little happens then
};

enum class format { mpeg1, interlaced, yuv422, progressive };

struct stream_options {
    format kind;
    int rate_mode;
    bool low_rate;
    bool pass_through;
    bool plain_kernels;
    bool threads;
    int p_frame_distance;
    bool frames_only;
    bool statistics;
    bool repeat_header;
    int search_level;
};

stream_options read_options(uint8_t a, uint8_t b)
{
    return {.kind = static_cast<format>(a & 3),
            .rate_mode = a >> 2 & 3,
            .low_rate = (a & 0x10) != 0,
            .pass_through = (a & 0x20) != 0,
            .plain_kernels = (a & 0x40) != 0,
            .threads = (a & 0x80) && (b & 0x80),
            .p_frame_distance = 1 + (b & 3),
            .frames_only = (b & 0x04) != 0,
            .statistics = (b & 0x08) != 0,
            .repeat_header = (b & 0x10) != 0,
            .search_level = b >> 5 & 3};
}

mpeg_v_settings settings_of(const stream_options& options)
{
    // Progressive pictures have an odd number of rows, into which no field picture fits.
    mpeg_v_settings settings =
        preset(options.kind == format::mpeg1 ? TVX_PRESET_MPEG1 : TVX_PRESET_MPEG2, width,
               options.kind == format::progressive ? height - 20 : height);
    if (options.kind == format::yuv422)
        make_422(settings);
    if (options.kind == format::progressive)
        make_progressive(settings);
    if (options.frames_only)
        std::ranges::fill(settings.frame_pred_dct_tab, 1);
    set_gop(settings, options.p_frame_distance == 1 && options.frames_only ? 1 : 12,
            options.p_frame_distance);

    const double rate = options.low_rate ? 2e5 : 1e6;
    if (options.rate_mode == 0)
        set_constant_quantiser(settings, 8);
    else if (options.rate_mode == 1)
        set_constant_rate(settings, rate);
    else
        set_variable_rate(settings, rate, 1.5e6);

    constexpr std::array methods{1, 5, 11, 17};
    settings.search_method = TVX_SEARCH_METHOD(methods[options.search_level], true);
    settings.stats_level = options.statistics;
    settings.write_sequence_header = options.repeat_header;
    if (!options.threads)
        settings.feature_flags |= TVX_FEATURE_NO_THREADS;
    return settings;
}

void put_frame(encoder_host& host, const picture& own, uint8_t bits, std::span<const uint8_t> data)
{
    if (bits & fresh) {
        host.put(own, {.flags = bits & with_picture ? 0u : uint32_t{PF_NO_PICTURE}});
        return;
    }
    // A block of its own, so that reading beyond the record is seen.
    std::vector<uint8_t> bytes(data.size() + (bits & stuffed ? 20'000 : 0));
    std::ranges::copy(data, bytes.begin());
    const uint32_t flags = (bits & decode ? TVX_RAW_DECODE : 0) |
                           (bits & closed_gop ? TVX_RAW_CLOSED_GOP : 0) |
                           ((bits & stored) == stored ? TVX_RAW_STORED : 0);
    raw_picture_rec record{flags, 0, bytes.data(), static_cast<int32_t>(bytes.size()), 0};
    host.put(bits & with_picture ? own : picture{}, {.records = {{PF_RAW_PICTURE, &record}}});
}

void run(std::span<const uint8_t> input)
{
    const message_log log;
    const stream_options options = read_options(input[0], input[1]);
    const mpeg_v_settings settings = settings_of(options);
    encoder_host host(settings,
                      {.processor_mode = options.plain_kernels ? TVX_CPU_PLAIN : TVX_CPU_DETECT,
                       .init_options = options.pass_through ? uint32_t{TVX_INIT_PASS_THROUGH} : 0u,
                       .reconstruct = options.repeat_header});
    if (host.init_result != TVX_OK) { // the fuzzer would be testing nothing
        for (const std::string& error : log.errors())
            std::fprintf(stderr, "%s\n", error.c_str());
        std::abort();
    }

    const picture own = noise_picture(width, settings.vertical_size,
                                      static_cast<chroma>(settings.chroma_format), 1);
    const auto find_frame = [&](auto from) {
        return std::search(from, input.end(), separator.begin(), separator.end());
    };
    auto next = find_frame(input.begin() + option_bytes);
    for (int frame = 0; frame < max_frames && input.end() - next > std::ssize(separator); ++frame) {
        const auto start = next + separator.size();
        next = find_frame(start + 1);
        put_frame(host, own, *start, {start + 1, next});
    }
    // Outside pass-through mode, where every picture is decoded before it is copied, a stream that
    // says TVX_OK holds nothing that a decoder takes for damage.
    static const bool outside_judges = std::getenv("TARVEX_JUDGE");
    if (host.finish() != TVX_OK || !outside_judges || options.pass_through)
        return;
    const std::vector<coded_frame> frames = split_into_frames(host.stream.bytes);
    if (std::ranges::any_of(frames,
                            [](const coded_frame& f) { return f.type != pic_type::none; })) {
        for (const auto& [name, decoded] :
             {std::pair{"ffmpeg", decode_with_ffmpeg(host.stream.bytes)},
              std::pair{"mpeg2dec", decode_with_mpeg2dec(host.stream.bytes)}})
            require(decoded.complaints.empty(),
                    std::string(name) + " is content: " + decoded.complaints);
    }
}

// A conforming stream that suits random options.
std::vector<uint8_t> make_seed(std::minstd_rand& random)
{
    const auto byte = [&] { return static_cast<uint8_t>(random() >> 8); };
    std::vector<uint8_t> input{byte(), byte()};
    const format kind = read_options(input[0], input[1]).kind;
    const stream_recipe recipe{
        .width = width,
        .height = height,
        .mpeg2 = kind != format::mpeg1,
        .format = kind == format::yuv422 ? chroma::yuv422 : chroma::yuv420,
        .types = std::array{"IPB", "IPPP", "IPBIB", "IPBBB"}[byte() % 4],
        .field_pictures = kind != format::mpeg1 && byte() % 2,
        .matrix_extensions = true,
        .seed = static_cast<uint32_t>(random()),
    };
    for (const coded_frame& frame : in_display_order(split_into_frames(random_stream(recipe)))) {
        input.insert(input.end(), separator.begin(), separator.end());
        input.push_back(byte() & (byte() % 4 ? with_picture | decode | stuffed : 0xf));
        input.insert(input.end(), frame.bytes.begin(), frame.bytes.end());
    }
    return input;
}

} // namespace
} // namespace tarvex::test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > tarvex::test::option_bytes)
        tarvex::test::run({data, size});
    return 0;
}

// Supplies the seeds: in place of inputs too short to hold a picture, and now and then of others.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned seed)
{
    std::minstd_rand random(seed);
    if (size >= 32 && random() % 50 != 0)
        return LLVMFuzzerMutate(data, size, max_size);
    const std::vector<uint8_t> made = tarvex::test::make_seed(random);
    size = std::min(made.size(), max_size);
    std::copy_n(made.begin(), size, data);
    return size;
}

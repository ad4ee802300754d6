/*
 * Drives the public encoder interface the way an application would, and keeps what comes back. The
 * constructor of encoder_host creates and initialises an instance, put hands in one picture with
 * its records, finish ends the stream, and the destructor frees the instance. Meanwhile
 * output_stream gathers bytes and notifications through its callbacks, and received_frame objects
 * take the reconstructed pictures. The functions at the end adjust settings in groups, so that
 * related fields change together.
 */
#include "support/encoder_host.h"

#include <algorithm>

namespace tarvex::test {
namespace {

// The callbacks capture nothing and find their object through this cast, so a stream that has been
// moved, as `encode` does, works on its own members.
output_stream& self(bufstream* stream)
{
    return *static_cast<output_stream*>(stream);
}

// The record array carries no flags, so the order alone tells the records apart. A record whose
// flag is not listed here is left out by `arrange`.
constexpr std::array<uint32_t, 11> record_order{
    PF_VBV_TARGET,  PF_VBV_RESERVE,   PF_OUT_FRAME,   PF_OUT_FRAME2, PF_USER_DATA,  PF_OPTIONAL,
    PF_RAW_PICTURE, PF_ANALYSIS_HOOK, PF_REPORT_HOOK, PF_FRAME_TAG,  PF_RATE_CHANGE};

// The only planar 4:2:2 layout has Cr first.
picture as_yv16(picture source)
{
    // Cb and Cr are adjacent and equally large, so the range from cb up to cr is the whole of Cb.
    // In a 4x2 picture, bytes 8 to 11 change places with bytes 12 to 15. The parameter is a copy,
    // so the caller's picture keeps its order.
    const yuv_planes planes = source.planes();
    std::swap_ranges(planes.cb, planes.cr, planes.cr);
    return source;
}

// Fits the search ranges to a new size or GOP, and keeps the method.
void refit_ranges(mpeg_v_settings& settings)
{
    tarvexVideoPerformance(&settings, TVX_PERFORMANCE_RANGES_ONLY, 12);
}

} // namespace

output_stream::output_stream(uint32_t chunk_bytes) : bufstream{}, chunk_(chunk_bytes)
{
    chunk_size = [](bufstream* stream) {
        return static_cast<uint32_t>(self(stream).chunk_.size());
    };
    // The same block is handed out each time, so `commit` has to copy the bytes out before the
    // next chunk is written. A request larger than the block gets null.
    get_write_ptr = [](bufstream* stream, uint32_t size) {
        return size <= self(stream).chunk_.size() ? self(stream).chunk_.data() : nullptr;
    };
    commit = [](bufstream* stream, uint32_t size) {
        output_stream& out = self(stream);
        // A refused commit stores nothing and reports 0 bytes; one that exactly fills the capacity
        // still passes.
        if (out.bytes.size() + size > out.capacity)
            return 0u;
        out.bytes.insert(out.bytes.end(), out.chunk_.data(), out.chunk_.data() + size);
        return size;
    };
    info = [](bufstream* stream, uint32_t offset, uint32_t id, void* record, uint32_t size) {
        const auto* first = static_cast<const uint8_t*>(record);
        // User data is announced with a size of 3, however short it is.
        const uint8_t* last = first && id != BS_INFO_USER_DATA ? first + size : first;
        // The offset counts from the end of the committed bytes: with 1000 committed, offset 20 is
        // position 1020. A null record and user data are both kept as an empty record.
        self(stream).notifications.push_back(
            {id, self(stream).bytes.size() + offset, {first, last}});
        return 0;
    };
}

received_frame::received_frame(int luma_width, int luma_height, chroma format)
    : host_frame{luma_width, luma_height, TVX_FOURCC_I420, 0, {}, {}},
      planar_(luma_width, luma_height, format)
{
    // The plane pointers lead into this object's own buffers, which is why copying is deleted. For
    // 4:2:2 the samples arrive packed, two bytes to a pixel: 720x576 takes a stride of 1440 and
    // 829440 bytes.
    if (format == chroma::yuv420) {
        for (int i = 0; i < 3; ++i) {
            plane[i] = planar_.plane(i).first_row;
            stride[i] = planar_.plane(i).stride;
        }
    } else {
        packed_.resize(static_cast<size_t>(2) * width * height);
        fourcc = TVX_FOURCC_YUYV_UNCLAMPED;
        plane[0] = packed_.data();
        stride[0] = 2 * width;
    }
}

picture received_frame::contents() const
{
    picture result = planar_;
    const yuv_planes planes = result.planes();
    // Four bytes hold Y, Cb, Y, Cr for two pixels. Neither layout pads its rows, so one index runs
    // through the whole picture. For 4:2:0 `packed_` is empty, the loop does nothing, and the
    // planar samples are returned as received.
    for (size_t pair = 0; pair < packed_.size() / 4; ++pair) {
        planes.y[2 * pair] = packed_[4 * pair];
        planes.cb[pair] = packed_[4 * pair + 1];
        planes.y[2 * pair + 1] = packed_[4 * pair + 2];
        planes.cr[pair] = packed_[4 * pair + 3];
    }
    return result;
}

std::vector<void*> frame_extras::arrange()
{
    std::vector<void*> array;
    for (const uint32_t flag : record_order) {
        if (records.contains(flag)) {
            flags |= flag;
            array.push_back(records[flag]);
        }
    }
    return array;
}

// `stream` is declared before `options_`, so it reads the chunk size before the options are moved
// from.
encoder_host::encoder_host(const mpeg_v_settings& settings, host_options options)
    : stream(options.chunk_size), settings_(settings), options_(std::move(options))
{
    instance = tarvexVideoNew(options_.get_rc, &settings_, 0, options_.processor_mode,
                              options_.frame_number_offset, 0);
    init_result =
        tarvexVideoInit(instance, &stream, options_.init_options, options_.init_list.data());
}

encoder_host::~encoder_host()
{
    tarvexVideoFree(instance);
}

int encoder_host::put(const picture& source, frame_extras extras)
{
    // A caller that brings its own output frame keeps it to itself: that picture will not appear
    // in `reconstruction`.
    if (options_.reconstruct && !extras.records.contains(PF_OUT_FRAME2)) {
        // Growth of the deque leaves earlier frames in place, so the address put into the record
        // stays good for the life of the host.
        host_frame& frame =
            received_.emplace_back(int{settings_.horizontal_size}, int{settings_.vertical_size},
                                   static_cast<chroma>(settings_.chroma_format));
        extras.records[PF_OUT_FRAME2] = &frame;
    }
    // This has to come before `extras.flags` is read below, as it adds the records' flags there.
    const std::vector<void*> records = extras.arrange();

    const bool is_422 = source.format == chroma::yuv422;
    const picture reordered = is_422 ? as_yv16(source) : picture{};
    const std::vector<uint8_t>& samples = is_422 ? reordered.samples : source.samples;
    return tarvexVideoPutFrame(
        instance, samples.empty() ? nullptr : samples.data(), source.width, source.width,
        source.height, is_422 ? TVX_FOURCC_YV16 : TVX_FOURCC_I420, extras.flags, records.data());
}

int encoder_host::finish(bool abort)
{
    return tarvexVideoDone(instance, abort);
}

clip encoder_host::reconstruction() const
{
    clip pictures;
    for (const received_frame& frame : received_) {
        // Frames were added in the order of the `put` calls, so the clip comes out in display
        // order, not coding order.
        if (frame.flags & TVX_RECORD_WRITTEN)
            pictures.push_back(frame.contents());
    }
    return pictures;
}

encoded_stream encode(const mpeg_v_settings& settings, const clip& source,
                      const host_options& options)
{
    encoder_host host(settings, options);
    int result = host.init_result;
    for (int i = 0; i < std::ssize(source) && result == TVX_OK; ++i)
        result = host.put(source[i], options.extras ? options.extras(i) : frame_extras{});
    // Runs even after a failed start or picture, but its result counts only when nothing failed
    // earlier.
    const int finished = host.finish();
    return {std::move(host.stream), host.reconstruction(), result != TVX_OK ? result : finished};
}

mpeg_v_settings preset(int code, int width, int height)
{
    mpeg_v_settings settings;
    tarvexVideoDefaults(&settings, code, 1);
    // Width 0 keeps the preset's own size and search ranges; the height is then ignored.
    if (width > 0) {
        settings.horizontal_size = settings.display_horizontal_size = width;
        settings.vertical_size = settings.display_vertical_size = height;
        refit_ranges(settings);
    }
    return settings;
}

void make_progressive(mpeg_v_settings& settings)
{
    settings.progressive_sequence = settings.progressive_frame = 1;
    settings.topfirst = 0;
    for (int type = 0; type < 3; ++type) {
        settings.frame_pred_dct_tab[type] = 1;
        settings.altscan_tab[type] = 0;
    }
}

void make_422(mpeg_v_settings& settings)
{
    settings.profile = TVX_PROFILE_422;
    settings.chroma_format = TVX_CHROMA_422;
}

void add_pulldown(mpeg_v_settings& settings, int pulldown, bool progressive_sequence)
{
    make_progressive(settings);
    // Has to follow make_progressive, which sets this field to 1. The frames stay progressive
    // either way.
    settings.progressive_sequence = progressive_sequence;
    settings.pulldown = pulldown;
    settings.frame_rate_code = pulldown >= TVX_PULLDOWN_22 ? TVX_FPS_25 : TVX_FPS_23_976;
}

void set_gop(mpeg_v_settings& settings, int i_frame_distance, int p_frame_distance)
{
    settings.i_frame_distance = i_frame_distance;
    settings.p_frame_distance = p_frame_distance;
    settings.min_gop_distance = 0;
    // Comes last, as the ranges are fitted to the distances just set.
    refit_ranges(settings);
}

void set_constant_rate(mpeg_v_settings& settings, double bit_rate)
{
    // Fills in the rates first, with the peak equal to the average. The two fields below then
    // replace what it chose for variable rate, so the order matters.
    set_variable_rate(settings, bit_rate, bit_rate);
    settings.rate_mode = TVX_RATE_CBR;
    settings.fixed_vbv_delay = 0;
}

void set_variable_rate(mpeg_v_settings& settings, double average, double peak)
{
    settings.rate_mode = TVX_RATE_VBR;
    settings.fixed_vbv_delay = 1;
    settings.bit_rate = settings.avg_bit_rate = average;
    settings.max_bit_rate = peak;
    settings.min_bit_rate = 0;
}

void set_constant_quantiser(mpeg_v_settings& settings, int code, int rate_mode)
{
    settings.rate_mode = rate_mode;
    settings.fixed_vbv_delay = 1;
    settings.cqt_quant = code;
}

} // namespace tarvex::test

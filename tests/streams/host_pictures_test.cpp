// Host pictures of other sizes than the coded one, in every kind of layout, whose two fields differ
// in colour: both outside decoders show each field's colour up to the last displayed row and
// column. And the host frames that the pictures come back in, in every layout, to their last row
// and column.
#include "convert/two_fields.h"
#include "core/memory.h"
#include "support/encoder_host.h"
#include "support/outside_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>

namespace tarvex::test {
namespace {

struct host_case {
    std::string_view fourcc;
    int width;
    int height;
    int coded_height; // of a 720-sample wide picture
    chroma format = chroma::yuv420;
    bool one_field = false;

    std::string name() const
    {
        return std::string(fourcc) + " " + std::to_string(width) + "x" + std::to_string(height) +
               " into " + std::to_string(coded_height) +
               (format == chroma::yuv422 ? " rows of 4:2:2" : " rows of 4:2:0") +
               (one_field ? ", one field" : "");
    }
};

using samples = std::array<double, 3>;

// What a field of the colour must decode to: the bytes themselves, or their BT.601 studio values.
samples expected_samples(std::string_view fourcc, const field_colour& c)
{
    if (fourcc[0] != 'B' && fourcc[0] != 'R')
        return {static_cast<double>(c.y), static_cast<double>(c.cb), static_cast<double>(c.cr)};
    const double r = c.r;
    const double g = c.g;
    const double b = c.b;
    return {16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255,
            128 + (-37.797 * r - 74.203 * g + 112 * b) / 255,
            128 + (112 * r - 93.786 * g - 18.214 * b) / 255};
}

// The largest distance of a displayed sample from its field's colour, and where it lies.
struct worst_sample {
    double distance = 0;
    std::string where;
};

worst_sample compare_fields(const picture& decoded, const host_case& c)
{
    const int width = std::min(c.width, 720);
    const int height = std::min(c.height, c.coded_height);
    const std::array<samples, 2> field{expected_samples(c.fourcc, field_colours[0]),
                                       expected_samples(c.fourcc, field_colours[1])};
    worst_sample worst;
    for (int plane = 0; plane < 3; ++plane) {
        const plane_desc p = decoded.plane(plane);
        const bool halved = plane > 0 && c.format == chroma::yuv420;
        for (int row = 0; row < p.height; ++row) {
            // An interlaced 4:2:0 chroma row serves picture rows 2r - r % 2 and two below.
            if ((halved ? 2 * row - row % 2 : row) >= height)
                continue;
            const int f = c.one_field ? 0 : row % 2;
            for (int x = 0; x < (plane > 0 ? (width + 1) / 2 : width); ++x) {
                const double distance = std::abs(p.row(row)[x] - field[f][plane]);
                if (distance > worst.distance)
                    worst = {distance, "plane " + std::to_string(plane) + " row " +
                                           std::to_string(row) + " column " + std::to_string(x) +
                                           ": " + std::to_string(p.row(row)[x])};
            }
        }
    }
    return worst;
}

std::vector<uint8_t> encode_twice(const host_case& c)
{
    mpeg_v_settings settings = preset(TVX_PRESET_DVD, 720, c.coded_height);
    set_constant_quantiser(settings, 2);
    set_gop(settings, 2, 1);
    if (c.format == chroma::yuv422)
        make_422(settings);
    settings.single_field_input = c.one_field;

    const two_field_picture picture(c.fourcc, c.width, c.height);
    encoder_host host(settings, {.reconstruct = false});
    EXPECT_EQ(host.init_result, TVX_OK);
    for (int frame = 0; frame < 2; ++frame)
        EXPECT_EQ(tarvexVideoPutFrame(host.instance, picture.data(), picture.stride(),
                                      picture.width(), picture.height(), picture.fourcc(), 0,
                                      nullptr),
                  TVX_OK);
    EXPECT_EQ(host.finish(), TVX_OK);
    return host.stream.bytes;
}

// Coding moves a flat field's samples by a step or two; a field of the other's colour, or a row
// left black, is off by 30 or far more.
constexpr double least_distance_of_a_fault = 12;

TEST(host_pictures, show_each_fields_colour_to_the_last_row_and_column)
{
    const host_case cases[]{
        // Taller planar 4:2:0 pictures, whose centring crops 2 to 5 rows.
        {"I420", 720, 578, 576},
        {"I420", 720, 580, 576},
        {"YV12", 720, 482, 480},
        {"YV12", 720, 485, 480},
        // 4:2:2 planar into interlaced 4:2:0.
        {"YV16", 720, 576, 576},
        {"YV16", 720, 581, 576},
        // Packed and RGB pictures whose last rows do not fill a group of four, of odd height and
        // odd width.
        {"YUY2", 720, 574, 576},
        {"YUY2", 720, 486, 480},
        {"UYVY", 720, 575, 576},
        {"BGRA", 719, 575, 576},
        {"BGR3", 717, 573, 576},
        {"VUYA", 715, 578, 576},
        // 4:2:2 streams, and keeping only the first field.
        {"I420", 720, 580, 576, chroma::yuv422},
        {"UYVY", 719, 575, 576, chroma::yuv422},
        {"YV16", 720, 578, 576, chroma::yuv420, true},
        {"I420", 720, 582, 576, chroma::yuv420, true},
        {"BGR3", 717, 574, 576, chroma::yuv420, true},
    };
    for (const host_case& c : cases) {
        const std::vector<uint8_t> stream = encode_twice(c);
        for (const auto& [decoder, decoded] :
             {std::pair{"ffmpeg", decode_with_ffmpeg(stream)},
              std::pair{"mpeg2dec", decode_with_mpeg2dec(stream)}}) {
            EXPECT_EQ(decoded.complaints, "") << decoder << ", " << c.name();
            ASSERT_EQ(decoded.pictures.size(), 2u) << decoder << ", " << c.name();
            for (const picture& shown : decoded.pictures) {
                const worst_sample worst = compare_fields(shown, c);
                EXPECT_LT(worst.distance, least_distance_of_a_fault)
                    << decoder << ", " << c.name() << ", " << worst.where;
            }
        }
    }
}

// The layouts of the frames that the library writes.
struct frame_layout {
    std::string_view name;
    int pixel_bytes; // 1 for the planar ones, whose planes are bytes
    enum kind { planar, yuv, true_colour, high_colour } family;
};

constexpr std::array<frame_layout, 12> frame_layouts{{
    {"BGRA", 4, frame_layout::true_colour},
    {"BGR4", 4, frame_layout::true_colour},
    {"R32C", 4, frame_layout::true_colour},
    {"BGR3", 3, frame_layout::true_colour},
    {"R565", 2, frame_layout::high_colour},
    {"R555", 2, frame_layout::high_colour},
    {"YUY2", 2, frame_layout::yuv},
    {"YUYV", 2, frame_layout::yuv},
    {"YuYv", 2, frame_layout::yuv},
    {"UYVY", 2, frame_layout::yuv},
    {"I420", 1, frame_layout::planar},
    {"YV12", 1, frame_layout::planar},
}};

// A host frame whose planes are filled with a marker, with a few more bytes after each row and a
// row after each plane that must keep it.
class marked_frame : public host_frame {
public:
    struct area {
        int row_bytes;
        int rows;
        int stride;
        std::vector<uint8_t> bytes;
    };

    marked_frame(const frame_layout& layout, int w, int h, uint8_t marker)
        : host_frame{w, h, 0, 0, {}, {}}, layout_(layout), marker_(marker)
    {
        const std::string_view name = layout.name;
        fourcc = TVX_FOURCC(name[0], name[1], name[2], name[3]);
        if (layout.family == frame_layout::planar) {
            add_area(w, h);
            add_area((w + 1) / 2, (h + 1) / 2);
            add_area((w + 1) / 2, (h + 1) / 2);
        } else {
            add_area(w * layout.pixel_bytes, h);
        }
        for (size_t i = 0; i < areas_.size(); ++i) {
            plane[i] = areas_[i].bytes.data();
            stride[i] = areas_[i].stride;
        }
    }
    marked_frame(const marked_frame&) = delete;
    marked_frame& operator=(const marked_frame&) = delete;

    const frame_layout& layout() const { return layout_; }
    const std::vector<area>& areas() const { return areas_; }

    // Where the frame differs from one that had another marker inside its top-left w x h pixels,
    // or left its own one outside them; empty when nowhere. By default they are the whole frame.
    std::string where_unwritten(const marked_frame& other, int w = 0, int h = 0) const
    {
        w = w != 0 ? w : width;
        h = h != 0 ? h : height;
        for (size_t i = 0; i < areas_.size(); ++i) {
            const area& mine = areas_[i];
            const bool chroma_plane = i != 0;
            const int written_bytes =
                (chroma_plane ? (w + 1) / 2 : w) *
                (layout_.family == frame_layout::planar ? 1 : layout_.pixel_bytes);
            const int written_rows = chroma_plane ? (h + 1) / 2 : h;
            for (int row = 0; row <= mine.rows; ++row) {
                for (int byte = 0; byte < mine.stride; ++byte) {
                    const size_t at = static_cast<size_t>(row) * mine.stride + byte;
                    const bool inside = row < written_rows && byte < written_bytes;
                    if (inside ? mine.bytes[at] != other.areas_[i].bytes[at]
                               : mine.bytes[at] != marker_)
                        return (inside ? "unwritten" : "overwritten") + std::string(" plane ") +
                               std::to_string(i) + " row " + std::to_string(row) + " byte " +
                               std::to_string(byte);
                }
            }
        }
        return {};
    }

private:
    void add_area(int row_bytes, int rows)
    {
        const int row_stride = row_bytes + 7;
        areas_.push_back(
            {row_bytes, rows, row_stride,
             std::vector<uint8_t>(static_cast<size_t>(rows + 1) * row_stride, marker_)});
    }

    const frame_layout& layout_;
    uint8_t marker_;
    std::vector<area> areas_;
};

// BT.601 from studio-range samples: full-range components, or studio-range ones.
std::array<double, 3> blue_green_red(int y, int cb, int cr, bool full_range)
{
    const double scale = full_range ? 255.0 / 219 : 1;
    const double chroma_scale = (full_range ? 255.0 : 219.0) / 224;
    const double luma = full_range ? (y - 16) * scale : y;
    const double u = (cb - 128) * chroma_scale;
    const double v = (cr - 128) * chroma_scale;
    const auto clamped = [](double c) { return std::clamp(c, 0.0, 255.0); };
    return {clamped(luma + 1.772 * u), clamped(luma - 0.344136 * u - 0.714136 * v),
            clamped(luma + 1.402 * v)};
}

// How far a pixel of a packed frame lies from the samples that it shows, in steps of 8 bits. A
// component of a 16-bit pixel lies anywhere in its step.
double pixel_distance(const frame_layout& layout, const uint8_t* pixel, int x, int y, int cb,
                      int cr)
{
    const std::string_view name = layout.name;
    if (layout.family == frame_layout::yuv) {
        const bool clamped = name != "YuYv";
        const int chroma = x % 2 ? cr : cb;
        const int luma_byte = name == "UYVY" ? 1 : 0;
        const int want_luma = clamped ? std::clamp(y, 16, 235) : y;
        const int want_chroma = clamped ? std::clamp(chroma, 16, 240) : chroma;
        return std::max(std::abs(pixel[luma_byte] - want_luma),
                        std::abs(pixel[1 - luma_byte] - want_chroma));
    }
    const std::array<double, 3> want = blue_green_red(y, cb, cr, name != "R32C");
    std::array<double, 3> low{};
    std::array<double, 3> step{1, 1, 1};
    if (layout.family == frame_layout::true_colour) {
        for (int c = 0; c < 3; ++c)
            low[c] = pixel[c];
        if (layout.pixel_bytes == 4 && pixel[3] != 255)
            return 255;
    } else {
        const int word = pixel[0] | pixel[1] << 8;
        const int green_bits = name == "R565" ? 6 : 5;
        if (green_bits == 5 && word >> 15)
            return 255;
        low = {static_cast<double>((word & 31) << 3),
               static_cast<double>((word >> 5 & ((1 << green_bits) - 1)) << (8 - green_bits)),
               static_cast<double>((word >> (5 + green_bits) & 31) << 3)};
        step = {8, 256.0 / (1 << green_bits), 8};
    }
    double distance = 0;
    for (int c = 0; c < 3; ++c)
        distance = std::max({distance, low[c] - want[c], want[c] - (low[c] + step[c] - 1)});
    return distance;
}

// The largest distance of a written sample from the picture that the frame should show, and
// where it lies.
worst_sample compare_frame(const marked_frame& frame, const picture& shown, bool interlaced)
{
    const auto& areas = frame.areas();
    const plane_desc luma = shown.plane(0);
    const plane_desc cb = shown.plane(1);
    const plane_desc cr = shown.plane(2);
    worst_sample worst;
    const auto note = [&](double distance, int plane, int row, int x) {
        if (distance > worst.distance)
            worst = {distance, "plane " + std::to_string(plane) + " row " + std::to_string(row) +
                                   " column " + std::to_string(x)};
    };
    if (frame.layout().family == frame_layout::planar) {
        // Plane 1 of "YV12" is Cr.
        const bool cr_first = frame.layout().name == "YV12";
        const std::array planes{luma, cr_first ? cr : cb, cr_first ? cb : cr};
        for (int i = 0; i < 3; ++i)
            for (int row = 0; row < areas[i].rows; ++row)
                for (int x = 0; x < areas[i].row_bytes; ++x)
                    note(std::abs(areas[i].bytes[static_cast<size_t>(row) * areas[i].stride + x] -
                                  planes[i].row(row)[x]),
                         i, row, x);
        return worst;
    }
    for (int row = 0; row < frame.height; ++row) {
        // An interlaced 4:2:0 chroma row serves two rows of its own field.
        const int chroma_row = interlaced ? row / 4 * 2 + row % 2 : row / 2;
        const uint8_t* pixels = areas[0].bytes.data() + static_cast<size_t>(row) * areas[0].stride;
        for (int x = 0; x < frame.width; ++x)
            note(pixel_distance(frame.layout(), pixels + x * frame.layout().pixel_bytes, x,
                                luma.row(row)[x], cb.row(chroma_row)[x / 2],
                                cr.row(chroma_row)[x / 2]),
                 0, row, x);
    }
    return worst;
}

struct frame_case {
    int width;
    int height;
    bool interlaced;
    bool threads;
    bool preview = false; // both frames get the picture as taken in, and nothing is coded
    int frame_width = 0;  // of the host frames; 0: the picture's
    int frame_height = 0;

    std::string name() const
    {
        return std::to_string(width) + "x" + std::to_string(height) +
               (interlaced ? " interlaced" : " progressive") +
               (threads ? ", with threads" : ", without threads") + (preview ? ", preview" : "");
    }
};

// A picture as a host hands it in, an "I420" block whose chroma planes have width / 2 samples and
// height / 2 rows.
std::vector<uint8_t> i420_block(const picture& source)
{
    std::vector<uint8_t> block(source.samples.begin(),
                               source.samples.begin() + source.width * source.height);
    for (int i = 1; i < 3; ++i)
        for (int row = 0; row < source.height / 2; ++row)
            block.insert(block.end(), source.plane(i).row(row),
                         source.plane(i).row(row) + source.width / 2);
    return block;
}

// The picture as the encoder takes it in, at the size of whole macroblocks: past the block's last
// chroma column and row, copies of the nearest ones of the same field.
picture as_taken_in(const picture& source, bool interlaced)
{
    picture taken(align_up(source.width, 16), align_up(source.height, 16), source.format);
    for (int row = 0; row < source.height; ++row)
        std::copy_n(source.plane(0).row(row), source.width, taken.plane(0).row(row));
    const int columns = source.width / 2;
    const int rows = source.height / 2;
    for (int i = 1; i < 3; ++i) {
        const plane_desc to = taken.plane(i);
        for (int row = 0; row < to.height; ++row) {
            const int from = row < rows ? row : interlaced ? rows - 2 + (row - rows) % 2 : rows - 1;
            std::copy_n(source.plane(i).row(from), columns, to.row(row));
            std::fill(to.row(row) + columns, to.row(row) + to.width, to.row(row)[columns - 1]);
        }
    }
    return taken;
}

constexpr int frames_per_stream = frame_layouts.size();

// Each frame call takes one layout as PF_OUT_FRAME and another as PF_OUT_FRAME2, so that every
// layout comes back once as each.
struct returned_frames {
    std::deque<marked_frame> seen;          // PF_OUT_FRAME, by frame
    std::deque<marked_frame> reconstructed; // PF_OUT_FRAME2, by frame
    std::vector<uint8_t> stream;
};

returned_frames code_with_frames(const frame_case& c, const clip& source, uint8_t marker)
{
    mpeg_v_settings settings = preset(TVX_PRESET_DVD, c.width, c.height);
    if (c.width > 720)
        settings.level = TVX_LEVEL_HIGH;
    if (!c.interlaced)
        make_progressive(settings);
    if (!c.threads)
        settings.feature_flags |= TVX_FEATURE_NO_THREADS;
    tarvexVideoPerformance(&settings, TVX_PERFORMANCE_SPEED, 8);

    const int frame_width = c.frame_width != 0 ? c.frame_width : c.width;
    const int frame_height = c.frame_height != 0 ? c.frame_height : c.height;
    returned_frames frames;
    encoder_host host(settings, {.reconstruct = false});
    EXPECT_EQ(host.init_result, TVX_OK);
    for (int i = 0; i < frames_per_stream; ++i) {
        frame_extras extras{
            c.preview ? uint32_t{PF_PREVIEW} : 0,
            {{PF_OUT_FRAME,
              &frames.seen.emplace_back(frame_layouts[i], frame_width, frame_height, marker)},
             {PF_OUT_FRAME2, &frames.reconstructed.emplace_back(
                                 frame_layouts[(i + frames_per_stream / 2) % frames_per_stream],
                                 frame_width, frame_height, marker)}}};
        const std::vector<void*> records = extras.arrange();
        const std::vector<uint8_t> block = i420_block(source[i]);
        EXPECT_EQ(tarvexVideoPutFrame(host.instance, block.data(), c.width, c.width, c.height,
                                      TVX_FOURCC_I420, extras.flags, records.data()),
                  TVX_OK);
    }
    EXPECT_EQ(host.finish(), TVX_OK);
    frames.stream = std::move(host.stream.bytes);
    return frames;
}

// The same calls give the same bytes: what is written is alike on black and on white.
struct coded_twice {
    clip source;
    returned_frames on_black;
    returned_frames on_white;
};

coded_twice code_on_black_and_white(const frame_case& c)
{
    coded_twice runs;
    runs.source =
        make_clip(filmed({.width = c.width, .height = c.height, .interlaced = c.interlaced}),
                  frames_per_stream);
    runs.on_black = code_with_frames(c, runs.source, 0x00);
    runs.on_white = code_with_frames(c, runs.source, 0xFF);
    EXPECT_EQ(runs.on_black.stream, runs.on_white.stream);
    return runs;
}

// The picture as taken in converts exactly, but for the rounding of RGB components and the dither
// of 16-bit pixels. Another decoder's inverse transform moves the reconstruction by a few steps,
// which RGB makes up to twice as many. A misplaced row is off by more, a stale one is caught apart.
double largest_harmless_distance(const frame_layout& layout, bool reconstructed)
{
    switch (layout.family) {
    case frame_layout::planar:
    case frame_layout::yuv:
        return reconstructed ? 6 : 0;
    case frame_layout::true_colour:
        return reconstructed ? 12 : 1;
    case frame_layout::high_colour:
        return reconstructed ? 12 : 3;
    }
    return 0;
}

TEST(host_pictures, come_back_in_every_layout_to_the_last_row_and_column)
{
    const frame_case cases[]{
        {720, 575, false, true},
        {720, 575, true, false},
        {718, 574, false, false},
        {718, 574, true, true},
        {719, 573, false, true},
        {719, 573, true, false},
        {352, 287, false, false},
        {352, 287, true, true},
        {720, 576, false, true},
        {720, 576, true, false},
        // Where the picture as taken in has fewer chroma rows than the coded one.
        {720, 575, false, true, true},
        {718, 574, true, false, true},
        {719, 573, true, true, true},
    };
    constexpr uint32_t written = TVX_RECORD_RETURNED | TVX_RECORD_WRITTEN;
    for (const frame_case& c : cases) {
        SCOPED_TRACE(c.name());
        const coded_twice runs = code_on_black_and_white(c);
        const clip& source = runs.source;
        const returned_frames& on_black = runs.on_black;
        const returned_frames& on_white = runs.on_white;
        const decoded_stream decoded =
            c.preview ? decoded_stream{} : decode_whole_macroblocks_with_mpeg2dec(on_black.stream);
        EXPECT_EQ(decoded.complaints, "");
        ASSERT_EQ(decoded.pictures.size(), c.preview ? 0u : size_t{frames_per_stream});

        for (int i = 0; i < frames_per_stream; ++i) {
            const picture taken_in = as_taken_in(source[i], c.interlaced);
            for (const auto& [role, returned, other, shown] :
                 {std::tuple{"PF_OUT_FRAME", &on_black.seen[i], &on_white.seen[i], &taken_in},
                  std::tuple{"PF_OUT_FRAME2", &on_black.reconstructed[i],
                             &on_white.reconstructed[i],
                             c.preview ? &taken_in : &decoded.pictures[i]}}) {
                const std::string_view name = returned->layout().name;
                SCOPED_TRACE(testing::Message() << role << " of frame " << i << " in " << name);
                EXPECT_EQ(returned->flags, written);
                EXPECT_EQ(returned->where_unwritten(*other), "");
                EXPECT_EQ(other->where_unwritten(*returned), "");
                const worst_sample worst = compare_frame(*returned, *shown, c.interlaced);
                EXPECT_LE(worst.distance,
                          largest_harmless_distance(returned->layout(), shown != &taken_in))
                    << worst.where;
            }
        }
    }
}

// A frame larger than the picture gets the rows and columns of whole macroblocks that the coded
// picture has past it, up to the frame's own edge, and nothing else; a preview gets the picture
// handed in.
TEST(host_pictures, come_back_in_frames_of_other_sizes_to_the_coded_size)
{
    const struct {
        frame_case c;
        int written_width; // of the frames' top-left corner
        int written_height;
    } cases[]{
        {{1920, 1081, false, true, false, 1920, 1088}, 1920, 1088},
        {{1920, 1081, true, false, false, 1920, 1100}, 1920, 1088},
        {{353, 287, false, false, false, 354, 288}, 354, 288},
        {{353, 287, true, true, false, 370, 290}, 368, 288},
        {{353, 287, false, true, false, 360, 200}, 360, 200},
        {{719, 573, true, false, false, 724, 580}, 720, 576},
        {{719, 573, true, true, true, 724, 580}, 719, 573},
        {{353, 287, false, false, true, 354, 288}, 353, 287},
    };
    constexpr uint32_t written = TVX_RECORD_RETURNED | TVX_RECORD_WRITTEN;
    for (const auto& [c, written_width, written_height] : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.name() << " into " << c.frame_width << "x" << c.frame_height);
        const coded_twice runs = code_on_black_and_white(c);
        const returned_frames& on_black = runs.on_black;
        const returned_frames& on_white = runs.on_white;
        for (int i = 0; i < frames_per_stream; ++i) {
            for (const auto& [role, returned, other] :
                 {std::tuple{"PF_OUT_FRAME", &on_black.seen[i], &on_white.seen[i]},
                  std::tuple{"PF_OUT_FRAME2", &on_black.reconstructed[i],
                             &on_white.reconstructed[i]}}) {
                SCOPED_TRACE(testing::Message()
                             << role << " of frame " << i << " in " << returned->layout().name);
                EXPECT_EQ(returned->flags, written);
                EXPECT_EQ(returned->where_unwritten(*other, written_width, written_height), "");
                EXPECT_EQ(other->where_unwritten(*returned, written_width, written_height), "");
            }
        }
    }
}

} // namespace
} // namespace tarvex::test

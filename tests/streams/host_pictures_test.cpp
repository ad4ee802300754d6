// Host pictures of other sizes than the coded one, in every kind of layout, whose two fields differ
// in colour: both outside decoders show each field's colour up to the last displayed row and
// column.
#include "convert/two_fields.h"
#include "support/encoder_host.h"
#include "support/outside_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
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

} // namespace
} // namespace tarvex::test

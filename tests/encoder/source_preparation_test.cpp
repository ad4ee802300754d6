#include "encoder/source_preparation.h"
#include "support/clip.h"

#include <gmock/gmock.h>

namespace tarvex::test {
namespace {

using testing::ElementsAre;

std::span<const uint8_t> row(const picture& image, int y)
{
    return {image.plane(0).row(y), static_cast<size_t>(image.width)};
}

// One sample stands out of a flat picture, so that the weights can be read off the result. A
// filter that read its own output would spread it unevenly.
picture impulse(int level, int peak, int width = 5)
{
    picture image(width, 5, chroma::yuv444, static_cast<uint8_t>(level));
    image.plane(0).row(2)[2] = static_cast<uint8_t>(peak);
    return image;
}

TEST(source_preparation, smooths_with_the_weights_of_its_strength)
{
    picture image = impulse(0, 128);
    smooth_3x3(image.plane(0), 6);
    EXPECT_THAT(row(image, 1), ElementsAre(0, 4, 10, 4, 0));
    EXPECT_THAT(row(image, 2), ElementsAre(0, 10, 72, 10, 0));
    EXPECT_THAT(row(image, 3), ElementsAre(0, 4, 10, 4, 0));

    image = impulse(0, 128);
    smooth_3x3(image.plane(0), 16);
    EXPECT_THAT(row(image, 2), ElementsAre(0, 12, 48, 12, 0));

    image = impulse(0, 128);
    low_pass_rows(image.plane(0));
    EXPECT_THAT(row(image, 1), ElementsAre(0, 0, 0, 0, 0));
    EXPECT_THAT(row(image, 2), ElementsAre(0, 16, 96, 16, 0));
}

TEST(source_preparation, adaptive_smoothing_spares_what_stands_out)
{
    // At strength 5 a step of 16 falls into class 3 in the middle and class 1 around it.
    picture faint = impulse(100, 116);
    smooth_adaptive_3x3(faint.plane(0), 5);
    EXPECT_THAT(row(faint, 1), ElementsAre(100, 101, 101, 101, 100));
    EXPECT_THAT(row(faint, 2), ElementsAre(100, 101, 107, 101, 100));

    picture bright = impulse(20, 220);
    smooth_adaptive_3x3(bright.plane(0), 5);
    EXPECT_EQ(bright, impulse(20, 220));
}

TEST(source_preparation, leaves_planes_beyond_its_line_buffers_alone)
{
    for (const int width : {max_smoothing_width, max_smoothing_width + 1}) {
        picture image = impulse(0, 128, width);
        smooth_3x3(image.plane(0), 9);
        EXPECT_EQ(image == impulse(0, 128, width), width > max_smoothing_width);
    }
}

} // namespace
} // namespace tarvex::test

// The two kinds of picture between which this folder converts.
#pragma once

#include "core/picture.h"
#include "core/syntax.h"

#include <cstdint>

namespace tarvex {

// A picture as the host hands it in. Its size and FourCC are unchecked.
struct host_picture {
    const uint8_t* data = nullptr;
    int stride = 0; // in bytes; negative when the picture is stored bottom-up
    int width = 0;
    int height = 0;
    uint32_t fourcc = 0;
};

// A picture of the encoder, in BT.601 studio range. Its chroma planes have (width + 1) >> 1
// samples and height >> 1 (4:2:0) or height (4:2:2) rows.
struct planar_picture {
    yuv_planes planes;
    int stride = 0; // of the luma plane; the chroma planes have half of it
    int width = 0;
    int height = 0;
    chroma format = chroma::yuv420;
};

inline bool is_convertible(const planar_picture& picture)
{
    return picture.planes.y && picture.planes.cb && picture.planes.cr && picture.width > 0 &&
           picture.height > 0 &&
           (picture.format == chroma::yuv420 || picture.format == chroma::yuv422);
}

// The whole of a picture buffer.
inline planar_picture planar_picture_of(const picture_buffer& picture, chroma format)
{
    const plane_desc& luma = picture.plane(0);
    return {picture.planes(), luma.stride, luma.width, luma.height, format};
}

// How the rows of a picture relate to its fields.
enum class line_mode {
    progressive,
    interlaced,   // 4:2:0 chroma rows belong to the two fields in turn
    single_field, // only the even rows count; the odd ones are interpolated from them
};

} // namespace tarvex

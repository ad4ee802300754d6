/*
 * Builds, at compile time, the plain motion compensation kernels for the slot numbers in
 * halfpel_slots. The bits of a slot choose horizontal and vertical interpolation and whether the
 * result is averaged into the destination. They are template arguments, so the pixel loops do not
 * test them at run time. Chroma kernels run the 8-pixel luma code once per plane.
 */
#include "kernels/halfpel_set.h"
#include "kernels/plain/interpolate.h"

namespace tarvex {
namespace {

template <int Width, int Slot>
void predict(const uint8_t* source, uint8_t* to, int height, int source_stride, int to_stride)
{
    for (int y = 0; y < height; ++y, source += source_stride, to += to_stride) {
        for (int x = 0; x < Width; ++x) {
            const int sample = plain::interpolate<(Slot & hp_h) != 0, (Slot & hp_v) != 0>(
                source + x, source_stride);
            // With hp_copy_avg the destination is an input too and must already hold the first
            // prediction: 10 there and a sample of 13 become 12.
            to[x] =
                static_cast<uint8_t>(Slot & hp_copy_avg ? plain::average(to[x], sample) : sample);
        }
    }
}

template <int Slot>
void predict_paired(const uint8_t* source_cb, const uint8_t* source_cr, uint8_t* to_cb,
                    uint8_t* to_cr, int height, int source_stride, int to_stride)
{
    predict<8, Slot>(source_cb, to_cb, height, source_stride, to_stride);
    predict<8, Slot>(source_cr, to_cr, height, source_stride, to_stride);
}

template <int... Slot>
constexpr halfpel_kernel_set make_halfpel_set(std::integer_sequence<int, Slot...> /*slots*/)
{
    return {{predict<16, Slot>...}, {predict_paired<Slot>...}, false};
}

} // namespace

constexpr halfpel_kernel_set halfpel_set_plain = make_halfpel_set(halfpel_slots);

} // namespace tarvex

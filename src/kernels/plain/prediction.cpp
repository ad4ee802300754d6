#include "kernels/halfpel_set.h"
#include "kernels/plain/interpolate.h"

namespace tarvex {
namespace {

template <int Width, bool HalfX, bool HalfY, bool Average>
void predict(const uint8_t* source, uint8_t* to, int height, int source_stride, int to_stride)
{
    for (int y = 0; y < height; ++y, source += source_stride, to += to_stride) {
        for (int x = 0; x < Width; ++x) {
            const int sample = plain::interpolate<HalfX, HalfY>(source + x, source_stride);
            to[x] = static_cast<uint8_t>(Average ? plain::average(to[x], sample) : sample);
        }
    }
}

template <int Width>
constexpr std::array<halfpel_kernel, 8> kernels{
    predict<Width, false, false, false>, predict<Width, false, false, true>,
    predict<Width, false, true, false>,  predict<Width, false, true, true>,
    predict<Width, true, false, false>,  predict<Width, true, false, true>,
    predict<Width, true, true, false>,   predict<Width, true, true, true>};

} // namespace

constexpr halfpel_kernel_set halfpel_set_plain{kernels<8>, kernels<16>, false};

} // namespace tarvex

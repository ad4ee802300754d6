#include "kernels/harness.h"

#include "platform/cpu.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace tarvex::test {
namespace {

constexpr int stride = kernel_input::stride;

int draw(std::mt19937& random, int least, int most)
{
    return least + static_cast<int>(random() % static_cast<unsigned>(most - least + 1));
}

struct value_range {
    int least, most;
};

template <class Values>
void fill(Values& values, std::mt19937& random, texture kind, value_range natural, value_range all)
{
    // Now and then all at one end, which is where sums overflow.
    const int high_share = draw(random, 0, 2);
    for (auto& value : values) {
        int drawn = 0;
        if (kind == texture::extreme) {
            const int inset = draw(random, 0, 3) == 0 ? draw(random, 1, 5) : 0;
            drawn = draw(random, 0, 1) < high_share ? all.most - inset : all.least + inset;
        } else {
            const value_range range = kind == texture::natural ? natural : all;
            drawn = draw(random, range.least, range.most);
        }
        value = static_cast<typename Values::value_type>(drawn);
    }
}

// With matrices from the finest to the coarsest, and other ones for chroma.
const quant_tables& varied_tables()
{
    static const auto tables = [] {
        quant_matrices matrices;
        for (int i = 0; i < 64; ++i) {
            matrices.intra[i] = matrices.chroma_non_intra[i] = static_cast<int16_t>(1 + i * i / 16);
            matrices.chroma_intra[i] = static_cast<int16_t>(255 - 4 * i);
        }
        auto built = std::make_unique<quant_tables>();
        build_quant_tables(*built, matrices, chroma::yuv422);
        return built;
    }();
    return *tables;
}

using kernels = const kernel_table&;
using input = const kernel_input&;
using output = kernel_output&;

template <bool Intra>
void quantize(kernels k, input in, output out)
{
    std::copy_n(in.coefficients.begin(), in.blocks, out.blocks.begin());
    out.values[0] =
        k.quantize_mb(out.blocks.data(), in.blocks, *in.quantiser, Intra, in.dc_precision);
}

template <sad_kernel kernel_table::*Slot, int Rows>
void sad(kernels k, input in, output out)
{
    out.values[0] = (k.*Slot)(in.reference(), in.args(Rows));
}

template <int Rows>
void sampled(kernels /*plain*/, input in, output out)
{
    out.values[0] = sampled_sad(in.reference(), in.current.data(), stride, Rows);
}

// The repeats make ties, and the limit lies now above the least SAD and now below.
constexpr std::array<xy, 7> listed{{{1, 1}, {0, 0}, {3, 2}, {0, 0}, {2, 5}, {3, 2}, {1, 0}}};

sad_args limited_args(input in)
{
    return {in.current.data(), stride, in.rows, in.mquant * in.mquant * in.rows / 4 - 10};
}

template <least_sad_kernel kernel_table::*Slot>
void least(kernels k, input in, output out)
{
    const ranked_sad found =
        (k.*Slot)(in.reference(), listed.data(), in.value % 8, limited_args(in));
    out.values = {found.sad, found.place};
}

void least_sampled(kernels /*plain*/, input in, output out)
{
    out.values = {limited_args(in).limit};
    for (int i = 0; i < in.value % 8; ++i) {
        const uint8_t* area = in.reference() + listed[i].y * stride + listed[i].x;
        if (const int sad = sampled_sad(area, in.current.data(), stride, in.rows);
            sad < out.values[0])
            out.values = {sad, i + 1};
    }
}

void square(kernels k, input in, output out)
{
    halfpel_sads sads;
    k.sad_halfpel_square(in.reference() + stride + 1, in.args(in.rows), sads);
    std::memcpy(out.values.data(), &sads, sizeof sads);
}

void nine_separate_sads(kernels k, input in, output out)
{
    for (int i = 0; i < 9; ++i)
        out.values[i] = k.sad_halfpel(halfpel_at(in.reference(), stride, 1 + i / 3, 1 + i % 3),
                                      in.args(in.rows));
}

template <bidir_kernel kernel_table::*Slot>
void bidir(kernels k, input in, output out)
{
    out.values[0] = (k.*Slot)(in.position(0), in.position(1), &in.current[1], stride, in.rows);
}

template <bidir_sad3_kernel kernel_table::*Slot>
void three_sads(kernels k, input in, output out)
{
    const bidir_sads sads =
        (k.*Slot)(in.reference(0), in.reference(1), in.current.data(), stride, in.rows);
    out.values = {sads.average, sads.forward, sads.backward};
}

void three_separate_sads(kernels k, input in, output out)
{
    const sad_kernel one_way = in.rows == 16 ? k.sad_16x16 : k.sad_16x8;
    out.values = {
        k.bidir_sad({in.reference(0)}, {in.reference(1)}, in.current.data(), stride, in.rows),
        one_way(in.reference(0), in.args(in.rows)), one_way(in.reference(1), in.args(in.rows))};
}

void three_sampled_sads(kernels /*plain*/, input in, output out)
{
    std::array<uint8_t, 16 * stride> mean;
    for (int y = 0; y < in.rows; ++y)
        for (int i = y * stride; i < y * stride + 16; ++i)
            mean[i] = static_cast<uint8_t>((in.reference(0)[i] + in.reference(1)[i] + 1) / 2);
    const auto of = [&](const uint8_t* area) {
        return sampled_sad(area, in.current.data(), stride, in.rows);
    };
    out.values = {of(mean.data()), of(in.reference(0)), of(in.reference(1))};
}

template <halfpel_slot Slot>
void wide(kernels k, input in, output out)
{
    k.current_halfpel_set->wide[Slot](in.reference(), &out.pixels[in.offset[1]], in.rows, stride,
                                      48);
}

template <halfpel_slot Slot>
void paired(kernels k, input in, output out)
{
    uint8_t* to = &out.pixels[in.offset[1]];
    const int height = in.blocks == block_count(chroma::yuv420) ? in.rows / 2 : in.rows;
    k.current_halfpel_set->paired[Slot](in.reference(0), in.reference(1), to, to + 512, height,
                                        stride, 24);
}

// clang-format off
constexpr kernel_call calls[]{
    {"frame_average_8x16", [](kernels k, input in, output out) {
        const int width = in.rows == 16 ? 56 : 16 + in.value % 3 * 8;
        uint16_t work[average_work_size(56)];
        k.frame_average_8x16({&out.pixels[1], in.reference(), stride, width, in.rows + in.half[0]},
                             std::end(work) - average_work_size(width));
    }},
    {"frame_to_field", [](kernels k, input in, output out) {
        k.frame_to_field(out.blocks[0] = in.residuals[0], out.blocks[2] = in.residuals[1]);
    }},
    {"block_energy", [](kernels k, input in, output out) {
        out.values[0] = k.block_energy(in.coefficients[0]);
    }},
    {"block_variance", [](kernels k, input in, output out) {
        const block_moments moments = k.block_variance(in.reference(), stride - 1);
        out.values = {moments.variance, moments.sum};
    }},
    {"deviation_16xn", [](kernels k, input in, output out) {
        const deviation found = k.deviation_16xn(in.reference(), stride, in.rows, in.value);
        out.values = {found.largest, found.total};
    }},
    {"add_residual", [](kernels k, input in, output out) {
        k.add_residual(in.reference(), 17, &out.pixels[in.offset[1]], stride, in.residuals[0]);
    }},
    {"store_residual", [](kernels k, input in, output out) {
        k.store_residual(&out.pixels[in.offset[1]], stride - 1, in.residuals[0]);
    }},
    {"subtract_prediction", [](kernels k, input in, output out) {
        k.subtract_prediction(in.reference(0), 17, in.reference(1), stride, out.blocks[0]);
    }},
    {"load_block", [](kernels k, input in, output out) {
        k.load_block(in.reference(), stride - 1, out.blocks[0]);
    }},
    {"forward_dct", [](kernels k, input in, output out) {
        k.forward_dct(out.blocks[0] = in.residuals[0]);
    }},
    {"inverse_dct", [](kernels k, input in, output out) {
        k.inverse_dct(out.blocks[0] = in.residuals[0]);
    }},
    {"quantize_mb/intra", quantize<true>},
    {"quantize_mb/non_intra", quantize<false>},
    {"scan_mask", [](kernels k, input in, output out) {
        const uint64_t mask = k.scan_mask(in.levels, in.alternate_scan);
        std::memcpy(out.values.data(), &mask, sizeof mask);
    }},
    {"dequantize_intra", [](kernels k, input in, output out) {
        k.dequantize_intra(out.blocks[0] = in.levels, in.matrix, in.mquant, in.dc_precision);
    }},
    {"dequantize_non_intra", [](kernels k, input in, output out) {
        k.dequantize_non_intra(out.blocks[0] = in.levels, in.matrix, in.mquant);
    }},
    {"sad_16xn_packed", [](kernels k, input in, output out) {
        out.values[0] = k.sad_16xn_packed(in.reference(), in.args(in.rows));
    }},
    {"sad_4pos", [](kernels k, input in, output out) {
        k.sad_4pos(in.reference(), in.args(in.rows), out.values.data());
    }},
    {"halfpel_planes", [](kernels k, input in, output out) {
        k.halfpel_planes(in.reference(), stride, out.planes, in.rows);
    }},
    {"sad_halfpel", [](kernels k, input in, output out) {
        out.values[0] = k.sad_halfpel(in.position(), in.args(in.rows));
    }},
    {"sad_halfpel_square", square, nine_separate_sads, nine_separate_sads},
    {"sad_16x8_fast", sad<&kernel_table::sad_16x8_fast, 8>, sampled<8>},
    {"sad_16x16_fast", sad<&kernel_table::sad_16x16_fast, 16>, sampled<16>},
    {"sad_16x8", sad<&kernel_table::sad_16x8, 8>},
    {"sad_16x16", sad<&kernel_table::sad_16x16, 16>},
    {"least_sad_fast", least<&kernel_table::least_sad_fast>, least_sampled},
    {"least_sad", least<&kernel_table::least_sad>},
    {"sqerr_halfpel", [](kernels k, input in, output out) {
        out.values[0] = k.sqerr_halfpel(in.position(), &in.current[1], stride, in.rows);
    }},
    {"bidir_sad", bidir<&kernel_table::bidir_sad>},
    {"bidir_sqerr", bidir<&kernel_table::bidir_sqerr>},
    {"bidir_sad3", three_sads<&kernel_table::bidir_sad3>, three_separate_sads,
     three_separate_sads},
    {"bidir_sad3_fast", three_sads<&kernel_table::bidir_sad3_fast>, three_sampled_sads,
     three_separate_sads},

    {"hp_copy/wide", wide<hp_copy>},
    {"hp_copy/paired", paired<hp_copy>},
    {"hp_copy_avg/wide", wide<hp_copy_avg>},
    {"hp_copy_avg/paired", paired<hp_copy_avg>},
    {"hp_v/wide", wide<hp_v>},
    {"hp_v/paired", paired<hp_v>},
    {"hp_v_avg/wide", wide<hp_v_avg>},
    {"hp_v_avg/paired", paired<hp_v_avg>},
    {"hp_h/wide", wide<hp_h>},
    {"hp_h/paired", paired<hp_h>},
    {"hp_h_avg/wide", wide<hp_h_avg>},
    {"hp_h_avg/paired", paired<hp_h_avg>},
    {"hp_hv/wide", wide<hp_hv>},
    {"hp_hv/paired", paired<hp_hv>},
    {"hp_hv_avg/wide", wide<hp_hv_avg>},
    {"hp_hv_avg/paired", paired<hp_hv_avg>},
};
// clang-format on

// Less the second call of `quantize_mb`, the half-pel set's, and the fields that are not members.
static_assert(std::size(calls) - 1 - 16 == sizeof(kernel_table) / sizeof(void*) - 3,
              "every member of the table needs a call here");

} // namespace

std::span<const simd_level> runnable_levels()
{
    static constexpr std::array levels{simd_level::plain, simd_level::mmx, simd_level::sse,
                                       simd_level::sse2, simd_level::sse3};
    static const auto best = static_cast<size_t>(simd_level_of(detect_cpu_features()));
    return std::span(levels).first(best + 1);
}

std::string_view name_of(simd_level level)
{
    return std::array{"plain", "mmx", "sse", "sse2", "sse3"}[static_cast<size_t>(level)];
}

kernel_input::kernel_input(std::mt19937& random, texture kind)
    : quantiser(&varied_tables().rows[draw(random, 0, quant_scale_values.size() - 1)]),
      offset{draw(random, 0, 63), draw(random, 0, 63)}, half{draw(random, 0, 3),
                                                             draw(random, 0, 3)},
      rows(8 * draw(random, 1, 2)), value(draw(random, 0, 255)), mquant(draw(random, 1, 112)),
      dc_precision(draw(random, 0, 3)),
      blocks(block_count(static_cast<chroma>(draw(random, 1, 3)))),
      alternate_scan(draw(random, 0, 1))
{
    constexpr value_range any_word{INT16_MIN, INT16_MAX};
    for (plane* pixels : {&current, &references[0], &references[1]})
        fill(*pixels, random, kind, {120, 135}, {0, 255});
    for (block& residual : residuals)
        fill(residual, random, kind, {-255, 255}, any_word);
    for (block& coefficient : coefficients) {
        const int size = 1 << draw(random, 0, 10);
        fill(coefficient, random, kind, {-size, size}, any_word);
    }
    const int size = 1 << draw(random, 0, 7);
    fill(levels, random, kind, {-size, size}, {-2048, 2047});
    for (int16_t& level : levels)
        if (draw(random, 0, 2) == 0)
            level = 0;
    fill(matrix, random, kind, {8, 83}, {1, 255});
}

bool kernel_output::operator==(const kernel_output& other) const
{
    return std::memcmp(&planes, &other.planes, sizeof planes) == 0 && pixels == other.pixels &&
           blocks == other.blocks && values == other.values;
}

std::span<const kernel_call> kernel_calls()
{
    return calls;
}

int sampled_sad(const uint8_t* a, const uint8_t* b, int line_stride, int rows)
{
    int sum = 0;
    for (int y = 0; y < rows; y += 4) {
        for (int x = 0; x < 16; ++x) {
            const int at = (y + x / 8) * line_stride + x;
            sum += std::abs(a[at] - b[at]);
        }
    }
    return 4 * sum;
}

} // namespace tarvex::test

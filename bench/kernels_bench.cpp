// The speed of every member of the kernel table against the plain one's, measured in one run.
#include "kernels/harness.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace tarvex::test {
namespace {

// Each phase of half-pel position and both heights, and few enough to stay in the nearest cache.
const std::vector<kernel_input>& inputs()
{
    static const auto all = [] {
        std::mt19937 random(1);
        std::vector<kernel_input> made;
        for (int phase = 0; phase < 4; ++phase) {
            kernel_input& in = made.emplace_back(random, texture::natural);
            in.half[0] = phase;
            in.half[1] = (phase + 1) % 4;
            in.offset[1] = 0; // also of destinations, which the encoder keeps aligned
            in.rows = phase == 1 ? 8 : 16;
            in.blocks = block_count(chroma::yuv420);
        }
        return made;
    }();
    return all;
}

void time_member(benchmark::State& state, const kernel_call& call, simd_level level)
{
    const kernel_table kernels = kernels_of_level(level, true);
    const auto run = call.exists_at(level) ? call.run : call.fallback;
    const std::vector<kernel_input>& all = inputs();
    kernel_output out;
    while (state.KeepRunningBatch(static_cast<int>(all.size()))) {
        for (const kernel_input& in : all)
            run(kernels, in, out);
        end_mmx(kernels);
    }
}

// Prints one line for each member, with a column for each level.
class ratio_reporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context& /*context*/) override
    {
        std::printf("%-24s", "ns (times plain)");
        for (const simd_level level : runnable_levels())
            std::printf("%16s", std::string(name_of(level)).c_str());
        std::puts("");
        return true;
    }

    // Of repetitions the quickest counts, as the one least disturbed.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration)
                continue;
            const auto entry = times_.try_emplace(run.run_name.function_name, 1e30).first;
            entry->second = std::min(entry->second, run.GetAdjustedCPUTime());
        }
    }

    void Finalize() override
    {
        for (const kernel_call& call : kernel_calls()) {
            const auto plain = times_.find(title(call, simd_level::plain));
            if (plain == times_.end())
                continue;
            std::printf("%-24s", std::string(call.name).c_str());
            for (const simd_level level : runnable_levels()) {
                if (const auto time = times_.find(title(call, level)); time != times_.end())
                    std::printf("%8.1f (%4.1fx)", time->second, plain->second / time->second);
                else
                    std::printf("%16s", "-");
            }
            std::puts("");
        }
    }

    static std::string title(const kernel_call& call, simd_level level)
    {
        return std::string(call.name).append("/").append(name_of(level));
    }

private:
    std::map<std::string, double> times_;
};

} // namespace
} // namespace tarvex::test

int main(int argc, char** argv)
{
    using namespace tarvex;
    using namespace tarvex::test;

    benchmark::Initialize(&argc, argv);
    for (const kernel_call& call : kernel_calls())
        for (const simd_level level : runnable_levels())
            benchmark::RegisterBenchmark(ratio_reporter::title(call, level).c_str(), time_member,
                                         call, level)
                ->MinTime(0.01)
                ->Repetitions(5);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
}

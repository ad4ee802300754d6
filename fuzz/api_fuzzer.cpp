// The whole public interface: any settings that pass the check, with any options, frames and
// records, give a stream or an error.
//
// Every input is a valid script, so none are stored. Each complete stream is decoded by the
// library's own decoder, and with TARVEX_JUDGE set in the environment by the outside decoders too.
// That is slow: use it to go once through the corpus of a long run, with -runs=0.
#include "choices.h"
#include "hostile_host.h"
#include "hostile_settings.h"

#include <algorithm>
#include <random>

#include <sched.h>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace tarvex::test {
namespace {

int processor_count = 1;

// Returns the frames of the stream, if it is complete.
std::vector<coded_frame> run_instance(session& shared, uint32_t options, const choices& script)
{
    const hostile_host host(shared, options, script);
    if (!shared.foreign_input)
        host.judge();
    return in_display_order(split_into_frames(host.stream()));
}

struct damage {
    int place = 0;
    int length = 0; // 0: the file ends there
    int byte = 0;

    void apply(std::vector<uint8_t>& file) const
    {
        const size_t start = place % (file.size() + 1);
        if (length == 0)
            file.resize(start);
        std::fill_n(file.begin() + start, std::min<size_t>(length, file.size() - start), byte);
    }
};

void run_two_passes(session& shared, choices in)
{
    std::optional<damage> harm;
    if (in.one_in(4))
        harm = {in.below(65536), in.below(9), in.byte()};
    const int damaged_file = in.below(2);
    if (in.one_in(16))
        shared.store.capacity = in.below(1024);
    const bool same_frames = !in.one_in(4);

    run_instance(shared, TVX_INIT_FIRST_PASS, in);
    if (!same_frames)
        in.byte();
    // The plan in file 1 is only there after a second pass.
    if (harm && damaged_file == 1)
        run_instance(shared, TVX_INIT_SECOND_PASS, in);
    if (harm)
        harm->apply(shared.store.files[damaged_file]);
    run_instance(shared, TVX_INIT_SECOND_PASS, in);
}

// The pictures of one stream go into another, with the same settings or with others.
void run_edit(session& shared, choices in)
{
    const uint32_t options = in.one_of<uint32_t>({0, TVX_INIT_PASS_THROUGH, TVX_INIT_FIRST_PASS});
    const bool foreign = in.one_in(4);
    const mpeg_v_settings later = foreign ? choose_settings(in) : shared.settings;
    shared.compressed = run_instance(shared, 0, in);
    shared.settings = later;
    shared.foreign_input = foreign;
    in.byte();
    run_instance(shared, options, in);
    if (options == TVX_INIT_FIRST_PASS)
        run_instance(shared, TVX_INIT_SECOND_PASS, in);
}

void run(choices in)
{
    session shared;
    shared.processor_mode =
        in.one_in(2) ? in.below(TVX_CPU_SSE2 + 2) : static_cast<int>(TVX_CPU_DETECT);
    processor_count = in.one_in(4) ? in.one_of({1, 2, 2, 3, 3, 4, 5, 40}) : 0;
    const auto plan = in.one_of<void (*)(session&, choices)>(
        {nullptr, nullptr, nullptr, nullptr, nullptr, run_two_passes, run_two_passes, run_edit});

    shared.settings = choose_settings(in);
    if (processor_count == 0)
        shared.settings.feature_flags |= TVX_FEATURE_NO_THREADS;
    if (plan)
        plan(shared, in);
    else
        run_instance(shared, 0, in);
}

} // namespace
} // namespace tarvex::test

// The linker sends the library here, so that the input decides how a picture is cut into bands.
extern "C" int __wrap_sched_getaffinity(pid_t /*process*/, size_t /*size*/, cpu_set_t* mask)
{
    CPU_ZERO(mask);
    for (int i = 0; i < std::max(tarvex::test::processor_count, 1); ++i)
        CPU_SET(i, mask);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tarvex::test::run(tarvex::test::choices({data, size}));
    return 0;
}

// Supplies the seeds, which are random scripts: in place of short inputs, and often of others.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned seed)
{
    constexpr size_t script_size = 256;
    std::mt19937 random(seed);
    max_size = std::min(max_size, 2 * script_size);
    if (size >= 16 && size <= max_size && random() % 8 != 0)
        return LLVMFuzzerMutate(data, size, max_size);
    size = std::min(script_size, max_size);
    std::generate_n(data, size, random);
    return size;
}

// Instances share nothing, whatever their settings.
#include "platform/thread.h"
#include "support/coded_frames.h"
#include "support/encoder_host.h"
#include "support/memory_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string_view>

namespace tarvex::test {
namespace {

constexpr int width = 48;
constexpr int height = 64;
constexpr int frames = 14;

// The lock of a message_log would order the instances' threads, and so hide their races.
tvx_service silent_host(const char* name)
{
    // dbg_printf has the same ending, so it has to be excluded by its full name.
    return std::string_view(name).ends_with("_printf") && name != std::string_view("dbg_printf")
               ? reinterpret_cast<tvx_service>(null_printf)
               : nullptr;
}

enum class route { one_pass, two_passes, compressed_input };

// One encoding job. run() is const and keeps its store, options and records on its own stack, so
// the same task can run on a thread and again later with the same result.
struct task {
    mpeg_v_settings settings;
    route way;
    int processor_mode;
    clip source;

    std::vector<uint8_t> run() const
    {
        host_options options{.processor_mode = processor_mode, .get_rc = silent_host};
        memory_store store;
        if (way == route::two_passes) {
            options.init_list = {static_cast<bufstream*>(&store)};
            options.init_options = TVX_INIT_FIRST_PASS;
            // The output of the first pass is dropped. What the second needs is in `store`, which
            // both passes get through the same init_list.
            encode(settings, source, options);
            options.init_options = TVX_INIT_SECOND_PASS;
        }

        std::vector<coded_frame> compressed;
        // Declared outside the branch because the extras callback refers to both, and it is called
        // during the last encode.
        raw_picture_rec record{};
        if (way == route::compressed_input) {
            mpeg_v_settings finer = settings;
            set_constant_quantiser(finer, 2);
            // The stream holds its pictures in coded order, but the callback looks them up by
            // input frame number.
            compressed =
                in_display_order(split_into_frames(encode(finer, source, options).bytes()));
            options.extras = [&](int frame) {
                record.data = compressed[frame].bytes.data();
                record.length = static_cast<int32_t>(compressed[frame].bytes.size());
                return frame_extras{.records = {{PF_RAW_PICTURE, &record}}};
            };
        }
        const encoded_stream result = encode(settings, source, options);
        // A failure becomes an empty result, which the test rejects, so two failed runs cannot
        // pass as equal.
        return result.result == TVX_OK ? result.bytes() : std::vector<uint8_t>();
    }
};

// No two have the same pictures, matrices, rate or search.
std::vector<task> make_tasks()
{
    std::vector<task> tasks;
    const auto add = [&](int code, chroma format, route way, int processor_mode,
                         uint32_t features) {
        // The task's number varies everything below. Over tasks 0 to 5 the group length goes from
        // 6 to 11, the search method from 17 down to 2 and the flat intra matrix from 10 to 30. A
        // seventh task would bring the method to -1, so the formulas must change before one is
        // added.
        const int number = static_cast<int>(tasks.size());
        mpeg_v_settings s = preset(code, width, height);
        if (format == chroma::yuv422)
            make_422(s);
        set_gop(s, 6 + number, 1 + number % 3);
        set_variable_rate(s, 80e3 + 30e3 * number, 1e6);
        s.feature_flags |= features;
        s.search_method = TVX_SEARCH_METHOD(17 - 3 * number, 1);
        s.load_intra_matrix = s.load_non_intra_matrix = TVX_LOAD_LUMA_MATRIX;
        std::ranges::fill(s.intra_matrix, 10 + 4 * number);
        std::ranges::fill(s.non_intra_matrix, 30 - 3 * number);
        const scene shot{.width = width,
                         .height = height,
                         .format = format,
                         .seed = static_cast<uint32_t>(number),
                         .grain = 3};
        tasks.push_back({s, way, processor_mode, make_clip(shot, frames)});
    };
    add(TVX_PRESET_MPEG2, chroma::yuv420, route::two_passes, TVX_CPU_DETECT,
        TVX_FEATURE_THUMBNAIL_SCENE_CUTS);
    add(TVX_PRESET_MPEG2, chroma::yuv422, route::two_passes, TVX_CPU_MMX, TVX_FEATURE_NO_THREADS);
    add(TVX_PRESET_MPEG1, chroma::yuv420, route::one_pass, TVX_CPU_PLAIN,
        TVX_FEATURE_THUMBNAIL_SCENE_CUTS);
    add(TVX_PRESET_MPEG2, chroma::yuv422, route::compressed_input, TVX_CPU_DETECT, 0);
    add(TVX_PRESET_MPEG1, chroma::yuv420, route::compressed_input, TVX_CPU_SSE,
        TVX_FEATURE_HISTOGRAM_SCENE_CUTS);
    add(TVX_PRESET_DVD, chroma::yuv420, route::one_pass, TVX_CPU_DETECT,
        TVX_FEATURE_HISTOGRAM_SCENE_CUTS);
    return tasks;
}

// The thread writes `bytes` and the test reads it only after the join, so no lock is needed.
struct runner {
    const task* work = nullptr;
    std::vector<uint8_t> bytes;
    thread host_thread;
};

TEST(instances, side_by_side_give_the_bytes_that_each_gives_alone)
{
    // Together first, so that they also meet in whatever the process does only once.
    const std::vector<task> tasks = make_tasks();
    // A deque keeps its elements in place as it grows. The threads hold pointers to their runners,
    // which a vector would move.
    std::deque<runner> runners;
    for (const task& work : tasks) {
        runner& next = runners.emplace_back();
        next.work = &work;
        const auto run = [](void* argument) {
            auto& self = *static_cast<runner*>(argument);
            self.bytes = self.work->run();
        };
        ASSERT_TRUE(next.host_thread.thread_start(run, &next));
    }
    for (runner& each : runners)
        each.host_thread.thread_join();

    // Each task now runs again with no other beside it, as the reference. Comparing inside
    // EXPECT_TRUE keeps whole streams out of a failure message.
    for (size_t i = 0; i < tasks.size(); ++i) {
        EXPECT_FALSE(runners[i].bytes.empty()) << "task " << i;
        EXPECT_TRUE(runners[i].bytes == tasks[i].run()) << "task " << i;
    }
}

} // namespace
} // namespace tarvex::test

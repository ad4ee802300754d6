// Two passes, through the host's store and the library's own.
#include "support/footage.h"
#include "support/memory_store.h"
#include "support/vbv_checker.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <random>
#include <thread>

namespace tarvex::test {
namespace {

constexpr size_t record_size = 48;

encoded_stream run_pass(uint32_t pass, memory_store& store, const mpeg_v_settings& settings,
                        const clip& source)
{
    encoded_stream coded = encode(settings, source,
                                  {.init_options = pass,
                                   .init_list = {static_cast<bufstream*>(&store)},
                                   .reconstruct = false});
    EXPECT_TRUE(store.all_closed());
    return coded;
}

class two_pass : public testing::Test {
protected:
    two_pass()
    {
        settings.feature_flags |= TVX_FEATURE_NO_THREADS;
        set_variable_rate(settings, 200'000, 400'000);
        source = make_footage(footage::cuts, settings, 40);
    }

    encoded_stream first(const clip& frames)
    {
        return run_pass(TVX_INIT_FIRST_PASS, store, settings, frames);
    }
    encoded_stream second(const clip& frames)
    {
        return run_pass(TVX_INIT_SECOND_PASS, store, settings, frames);
    }

    const message_log log;
    mpeg_v_settings settings = preset(TVX_PRESET_MPEG2, 96, 96);
    clip source;
    memory_store store;
};

TEST_F(two_pass, replays_the_types_closings_and_time_codes_of_the_first)
{
    settings.feature_flags |= TVX_FEATURE_THUMBNAIL_SCENE_CUTS | TVX_FEATURE_LEADING_B_AT_START;
    forced_frame forced[] = {{26, TVX_FORCE_RENUMBER | 900 << TVX_FORCE_NUMBER_SHIFT},
                             {TVX_FORCED_FRAMES_END, 0}};
    const parsed_stream before =
        parse_stream(encode(settings, source,
                            {.init_options = TVX_INIT_FIRST_PASS | TVX_INIT_FORCED_FRAMES,
                             .init_list = {static_cast<bufstream*>(&store), forced}})
                         .bytes());
    EXPECT_EQ(store.files[0].size(), source.size() * record_size);

    const parsed_stream after = parse_stream(second(source).bytes());
    ASSERT_EQ(after.coded_types(), before.coded_types());
    for (size_t gop = 0; gop < before.gops.size(); ++gop) {
        EXPECT_EQ(after.gops[gop].closed, before.gops[gop].closed) << gop;
        EXPECT_EQ(after.gops[gop].time, before.gops[gop].time) << gop;
    }
    EXPECT_GE(after.gops.back().time.seconds, 36);
}

TEST_F(two_pass, codes_every_frame_when_the_lengths_differ)
{
    set_gop(settings, 9, 3);
    first({source.begin(), source.begin() + 13});
    for (const std::string types :
         {"I", "IP", "IBBPBP", "IBBPBBPI", "IBBPBBPBI", "IBBPBBPBBIBBPPIPPIP"})
        EXPECT_EQ(parse_stream(second({source.begin(), source.begin() + std::ssize(types)}).bytes())
                      .displayed_types(),
                  types);
    EXPECT_THAT(log.warnings(),
                testing::ElementsAre(testing::HasSubstr("no sound record for frame 13:")));

    // A first pass with longer groups than the pool of this one can hold.
    set_gop(settings, 8, 2);
    EXPECT_EQ(parse_stream(second({source.begin(), source.begin() + 10}).bytes()).displayed_types(),
              "IBPPBPPBPI");
}

TEST_F(two_pass, a_missing_empty_cut_or_damaged_file_means_one_pass)
{
    const std::vector<uint8_t> one_pass = encode(settings, source).bytes();
    EXPECT_EQ(second(source).bytes(), one_pass);
    EXPECT_EQ(first(source).bytes(), one_pass);
    const std::vector<uint8_t> records = store.files[0];
    EXPECT_NE(second(source).bytes(), one_pass);

    using damage = void (*)(std::vector<uint8_t>&);
    for (const damage harm :
         std::initializer_list<damage>{[](auto& file) { file.clear(); },
                                       [](auto& file) { file.resize(10 * record_size + 5); },
                                       [](auto& file) { file[20 * record_size] = 7; },
                                       [](auto& file) { std::ranges::fill(file, 0xff); }}) {
        harm(store.files[0] = records);
        EXPECT_EQ(second(source).bytes(), one_pass);
    }
}

TEST_F(two_pass, no_numbers_in_the_file_lose_a_frame_or_break_the_buffer)
{
    first(source);
    const std::vector<uint8_t> records = store.files[0];
    std::mt19937 random(1);
    for (int round = 0; round < 40; ++round) {
        std::vector<uint8_t>& file = store.files[0] = records;
        for (size_t record = 0; record < file.size(); record += record_size) {
            // Values that pass for genuine: any type, any size, and weights of any magnitude.
            const uint32_t word = random() % 11;
            const uint32_t limit = word == 1 ? 1 : word >= 7 ? UINT16_MAX : INT32_MAX;
            const uint32_t value = word == 0 ? 1 + random() % 3 : limit >> random() % 32;
            std::memcpy(&file[record + 4 * word], &value, sizeof value);
        }
        const encoded_stream coded = second(source);
        ASSERT_EQ(coded.result, TVX_OK);
        const parsed_stream stream = parse_stream(coded.bytes());
        EXPECT_EQ(stream.pictures.size(), source.size());
        EXPECT_EQ(stream.pictures.at(0).type, 'I');
        EXPECT_TRUE(obeys_vbv(coded.bytes()));
    }
}

TEST_F(two_pass, a_first_pass_ignores_old_files_and_reports_a_full_store)
{
    first(source);
    second(source);
    source.resize(20);
    const std::vector<uint8_t> one_pass = encode(settings, source).bytes();
    EXPECT_EQ(first(source).bytes(), one_pass);
    EXPECT_EQ(store.files[0].size(), 20 * record_size);

    // Without room for its plan the second pass is a single pass, and says so.
    store.capacity = 19 * record_size;
    const encoded_stream unplanned = second(source);
    EXPECT_EQ(unplanned.result, TVX_OK);
    EXPECT_EQ(unplanned.bytes(), one_pass);
    EXPECT_THAT(log.warnings(), testing::Contains(testing::HasSubstr("a single pass is coded")));
    EXPECT_EQ(first(source).result, TVX_ERROR);
    EXPECT_TRUE(log.contains("Cannot write the first-pass record"));
}

TEST_F(two_pass, two_instances_plan_side_by_side)
{
    const clip other_source = make_footage(footage::lively, settings, 30);
    memory_store other_store;
    const auto other_pass = [&](uint32_t pass) {
        return run_pass(pass, other_store, settings, other_source).bytes();
    };
    first(source);
    other_pass(TVX_INIT_FIRST_PASS);
    const std::vector<uint8_t> alone = second(source).bytes(),
                               other_alone = other_pass(TVX_INIT_SECOND_PASS);

    const std::jthread other([&] { EXPECT_EQ(other_pass(TVX_INIT_SECOND_PASS), other_alone); });
    EXPECT_EQ(second(source).bytes(), alone);
}

TEST_F(two_pass, the_own_store_keeps_its_files_after_variable_rate_only)
{
    namespace fs = std::filesystem;
    const fs::path home = fs::current_path();
    const fs::path folder =
        fs::path(testing::TempDir()) / ("two_pass_" + std::to_string(std::random_device{}()));
    fs::create_directory(folder);
    fs::current_path(folder);
    const auto run = [&] {
        return encode(settings, source, {.init_options = TVX_INIT_MULTIPASS}).bytes();
    };

    const std::vector<uint8_t> first_bytes = first(source).bytes();
    EXPECT_EQ(run(), first_bytes);
    EXPECT_EQ(run(), second(source).bytes());
    EXPECT_EQ(fs::file_size("vbrdata.md1"), source.size() * record_size);

    fs::resize_file("vbrdata.md0", 100);
    EXPECT_EQ(run(), first_bytes) << "a cut file is replaced by a new first pass";
    EXPECT_THAT(log.warnings(), testing::Contains(testing::HasSubstr("a first pass is coded")));
    EXPECT_EQ(fs::file_size("vbrdata.md0"), source.size() * record_size);

    set_constant_rate(settings, 200'000);
    run();
    EXPECT_TRUE(fs::is_empty(folder));
    fs::current_path(home);
    fs::remove_all(folder);
}

} // namespace
} // namespace tarvex::test

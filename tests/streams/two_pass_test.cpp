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

// The bytes that a frame takes in file 0, the records of the first pass: twelve words of 4 bytes.
// The tests work out file sizes and the place of a frame's record from it.
constexpr size_t record_size = 48;

// The list also takes pointers of other types, so the store is cast to its `bufstream` base before
// its type is lost. The callers compare bytes and need no reconstruction. Whatever the pass made
// of the store's files, it must have closed them.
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

// `store` lives as long as the test, so `second` reads what the last `first` has left there, and a
// test can change the files, the settings or the clip between the two. `settings` is initialised
// before the constructor's body, which makes the clip to its size.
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
    // Frame 26 gets the number 900, which is 36 seconds at 25 per second, hence the last check of
    // the test. The shift binds before the `|`. Only the first pass is given this list, so the
    // second can know of the jump only through the file.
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
    // Of the six passes only the longest runs out of records, and it warns once, at the first
    // frame without one, not for all six of them.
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
    // The store is still empty here, which is the case of the missing file.
    EXPECT_EQ(second(source).bytes(), one_pass);
    EXPECT_EQ(first(source).bytes(), one_pass);
    const std::vector<uint8_t> records = store.files[0];
    // Shows that intact records do change the stream. Without this the equalities below would also
    // hold if the file were never read.
    EXPECT_NE(second(source).bytes(), one_pass);

    using damage = void (*)(std::vector<uint8_t>&);
    // In turn an empty file, one cut 5 bytes into its eleventh record, one whose frame 20 has a
    // type of 7, and one with every byte 0xff.
    for (const damage harm :
         std::initializer_list<damage>{[](auto& file) { file.clear(); },
                                       [](auto& file) { file.resize(10 * record_size + 5); },
                                       [](auto& file) { file[20 * record_size] = 7; },
                                       [](auto& file) { std::ranges::fill(file, 0xff); }}) {
        // The assignment restores the file and yields a reference to it, so each kind of damage
        // starts from sound records.
        harm(store.files[0] = records);
        EXPECT_EQ(second(source).bytes(), one_pass);
    }
}

TEST_F(two_pass, no_numbers_in_the_file_lose_a_frame_or_break_the_buffer)
{
    first(source);
    const std::vector<uint8_t> records = store.files[0];
    // A fixed seed, so that a round which fails does so again on the next run.
    std::mt19937 random(1);
    for (int round = 0; round < 40; ++round) {
        std::vector<uint8_t>& file = store.files[0] = records;
        // One word changes in each record. The last of the twelve is never chosen.
        for (size_t record = 0; record < file.size(); record += record_size) {
            // Values that pass for genuine: any type, any size, and weights of any magnitude.
            const uint32_t word = random() % 11;
            const uint32_t limit = word == 1 ? 1 : word >= 7 ? UINT16_MAX : INT32_MAX;
            // Word 0 is the type, from 1 to 3. The others shift their limit right by 0 to 31 bits,
            // which brings small magnitudes as often as large ones, and 0 too. A plain random
            // number would nearly always be huge.
            const uint32_t value = word == 0 ? 1 + random() % 3 : limit >> random() % 32;
            // The file is a vector of bytes, so the word is copied in rather than written through
            // a cast pointer.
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
    // 960 bytes, not the 1920 of the 40 frames before: the old file is replaced, not overwritten
    // in part.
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

// Takes the request first and then the file, as `requests` keeps them, while the store's function
// gets them the other way round.
std::pair<uint32_t, uint32_t> request(uint32_t id, uint32_t file)
{
    return {id, file};
}

// Fails one of its requests, counted from 0, and keeps a list of them all. A close that fails
// closes the file all the same, as when its last writes do not reach the disk.
class faltering_store : public memory_store {
public:
    // With -1 no request is refused, since the index compared with it is never negative.
    explicit faltering_store(int refused) : refused_(refused)
    {
        // The lambda captures nothing and finds its object through the stream that it is called
        // with. A request is listed before it is judged, so its own index is the size less one,
        // and refused ones are in the list too.
        info = [](bufstream* stream, uint32_t number, uint32_t id, void* record, uint32_t size) {
            auto& self = static_cast<faltering_store&>(*stream);
            self.requests.emplace_back(id, number);
            if (std::ssize(self.requests) - 1 != self.refused_)
                return self.serve_(stream, number, id, record, size);
            // Passed on although it is reported as failed, so that `all_closed` can still hold
            // after a refused close.
            if (id == MD_CLOSE)
                self.serve_(stream, number, id, record, size);
            return -1;
        };
    }

    std::vector<std::pair<uint32_t, uint32_t>> requests; // the request and its file

private:
    // Takes the base's function before the constructor's body puts its own in `info`. Were it
    // taken afterwards, the store would call itself without end.
    decltype(bufstream::info) serve_ = info;
    int refused_;
};

// The records of a first pass are all stored or the result says not, whatever request fails.
TEST_F(two_pass, a_first_pass_reports_each_request_that_its_store_refuses)
{
    source.resize(10);
    const auto first_pass = [&](faltering_store& host_store) {
        return encode(settings, source,
                      {.init_options = TVX_INIT_FIRST_PASS,
                       .init_list = {static_cast<bufstream*>(&host_store)},
                       .reconstruct = false});
    };
    faltering_store sound(-1);
    ASSERT_EQ(first_pass(sound).result, TVX_OK);
    // For 10 frames these are 13 requests: the opening at 0, the writes at 1 to 10, the closing at
    // 11 and that of the plan at 12. The messages expected below are chosen by these indices.
    ASSERT_EQ(sound.requests.size(), source.size() + 3);
    EXPECT_EQ(sound.requests.front(), request(MD_OPEN_WRITE, 0));
    EXPECT_EQ(sound.requests[source.size()], request(MD_WRITE, 0));
    EXPECT_EQ(sound.requests[source.size() + 1], request(MD_CLOSE, 0));
    EXPECT_EQ(sound.requests.back(), request(MD_CLOSE, 1));

    for (int refused = 0; refused < std::ssize(sound.requests); ++refused) {
        SCOPED_TRACE(refused);
        // The log gathers the errors of the whole test, so only those beyond this count belong to
        // the request refused in this round.
        const auto errors_before = std::ssize(log.errors());
        faltering_store refusing(refused);
        const int result = first_pass(refusing).result;
        EXPECT_TRUE(refusing.all_closed());
        const std::vector<std::string> errors = log.errors();
        // The first pass never opened the plan, so it loses nothing when that is not closed.
        if (refused == std::ssize(sound.requests) - 1) {
            EXPECT_EQ(result, TVX_OK);
            EXPECT_EQ(std::ssize(errors), errors_before);
            EXPECT_EQ(refusing.files[0], sound.files[0]);
            continue;
        }
        EXPECT_EQ(result, TVX_ERROR);
        const char* reason = refused == 0 ? "Cannot open the file for the first-pass records."
                             : refused <= std::ssize(source)
                                 ? "Cannot write the first-pass record of frame"
                                 : "Cannot close the file of the first-pass records.";
        EXPECT_THAT(std::vector(errors.begin() + errors_before, errors.end()),
                    testing::Contains(testing::HasSubstr(reason)));
    }
}

// Whatever request fails, the second pass codes every frame, and says so when it cannot follow the
// plan.
TEST_F(two_pass, a_second_pass_warns_of_each_request_that_its_store_refuses)
{
    source.resize(10);
    first(source);
    const std::map<uint32_t, std::vector<uint8_t>> first_pass_files = store.files;
    const auto second_pass = [&](faltering_store& host_store) {
        // Each round starts from the files as the first pass left them, without a plan from the
        // round before.
        host_store.files = first_pass_files;
        return encode(settings, source,
                      {.init_options = TVX_INIT_SECOND_PASS,
                       .init_list = {static_cast<bufstream*>(&host_store)},
                       .reconstruct = false});
    };
    faltering_store sound(-1);
    const std::vector<uint8_t> planned = second_pass(sound).bytes();
    // The plan is read only once it has been closed whole.
    const auto plan_closed = std::ranges::find(sound.requests, request(MD_CLOSE, 1));
    int unplanned = 0;
    for (int refused = 0; refused < std::ssize(sound.requests); ++refused) {
        SCOPED_TRACE(refused);
        const auto warnings_before = std::ssize(log.warnings());
        faltering_store refusing(refused);
        const encoded_stream coded = second_pass(refusing);
        EXPECT_EQ(coded.result, TVX_OK);
        EXPECT_EQ(parse_stream(coded.bytes()).pictures.size(), source.size());
        // A refusal that leaves the planned stream unchanged needs no warning. One that changes it
        // must not pass in silence.
        if (coded.bytes() != planned) {
            EXPECT_GT(std::ssize(log.warnings()), warnings_before);
            ++unplanned;
        }
        if (refused == plan_closed - sound.requests.begin()) {
            EXPECT_NE(coded.bytes(), planned);
        }
        EXPECT_TRUE(refusing.all_closed());
    }
    // Makes sure that at least one refusal cost the plan, so that the check for a warning was in
    // fact reached.
    EXPECT_GT(unplanned, 0);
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
    // Both second passes run alone first, to give the streams that the simultaneous ones must
    // repeat.
    const std::vector<uint8_t> alone = second(source).bytes(),
                               other_alone = other_pass(TVX_INIT_SECOND_PASS);

    // Each thread has its own store, and both only read the settings. The thread is joined when
    // `other` goes out of scope, before the locals declared above it that it refers to.
    const std::jthread other([&] { EXPECT_EQ(other_pass(TVX_INIT_SECOND_PASS), other_alone); });
    EXPECT_EQ(second(source).bytes(), alone);
}

TEST_F(two_pass, the_own_store_keeps_its_files_after_variable_rate_only)
{
    namespace fs = std::filesystem;
    const fs::path home = fs::current_path();
    // The library's own store writes to the current directory, so the test moves to a new one. The
    // random number keeps runs at the same time out of each other's folder.
    const fs::path folder =
        fs::path(testing::TempDir()) / ("two_pass_" + std::to_string(std::random_device{}()));
    fs::create_directory(folder);
    fs::current_path(folder);
    const auto run = [&] {
        return encode(settings, source, {.init_options = TVX_INIT_MULTIPASS}).bytes();
    };

    // The host's store gives the streams to compare with. This pass has to come before the call of
    // `second` below, which reads its records.
    const std::vector<uint8_t> first_bytes = first(source).bytes();
    // The same call serves for both passes: without a file it codes the first, and with the
    // records of that one it codes the second.
    EXPECT_EQ(run(), first_bytes);
    EXPECT_EQ(run(), second(source).bytes());
    EXPECT_EQ(fs::file_size("vbrdata.md1"), source.size() * record_size);

    // Two records and 4 bytes of a third.
    fs::resize_file("vbrdata.md0", 100);
    EXPECT_EQ(run(), first_bytes) << "a cut file is replaced by a new first pass";
    EXPECT_THAT(log.warnings(), testing::Contains(testing::HasSubstr("a first pass is coded")));
    EXPECT_EQ(fs::file_size("vbrdata.md0"), source.size() * record_size);

    // At a constant rate the files of the earlier runs are not kept, and none are left behind by
    // this one.
    set_constant_rate(settings, 200'000);
    run();
    EXPECT_TRUE(fs::is_empty(folder));
    // Back to the old directory before the folder is removed, as some platforms do not remove the
    // current one and later tests expect to start from `home`. The checks above are all `EXPECT`,
    // so a failed one does not skip this.
    fs::current_path(home);
    fs::remove_all(folder);
}

} // namespace
} // namespace tarvex::test

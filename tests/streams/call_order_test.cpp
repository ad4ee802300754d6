// What each call says when it comes out of order, finds nothing to code, or meets a processor or a
// multipass store that cannot give what was asked for.
#include "support/encoder_host.h"
#include "support/footage.h"
#include "support/memory_store.h"
#include "support/outside_decoder.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tarvex::test {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

constexpr int width = 32;
constexpr int height = 48;

mpeg_v_settings small_stream(bool threads)
{
    mpeg_v_settings settings = preset(TVX_PRESET_MPEG2, width, height);
    set_gop(settings, 6, 3);
    if (!threads)
        settings.feature_flags |= TVX_FEATURE_NO_THREADS;
    return settings;
}

enum class call { init, bad_init, put, put_v, put_v_without_record, put_bgr, done, abort };

// One instance through a list of calls, each of which answers with its result.
class call_sequence {
public:
    explicit call_sequence(const mpeg_v_settings& settings)
        : settings_(settings),
          instance_(tarvexVideoNew(message_log::get_rc, &settings_, 0, TVX_CPU_DETECT, 0, 0))
    {
    }
    // Frees the instance in whatever state the calls left it. The body runs before the members go,
    // so pictures and frame records still exist while the library shuts down.
    ~call_sequence() { tarvexVideoFree(instance_); }
    call_sequence(const call_sequence&) = delete;
    call_sequence& operator=(const call_sequence&) = delete;

    int run(call what)
    {
        switch (what) {
        case call::init:
            return tarvexVideoInit(instance_, &stream, 0, nullptr);
        case call::bad_init: // the continuation record it asks for is missing
            return tarvexVideoInit(instance_, &stream, TVX_INIT_CONTINUATION, nullptr);
        case call::put:
            return put(PF_OUT_FRAME2);
        case call::put_v: {
            // No received_frame goes with this call, so a picture accepted here would be in the
            // stream but not in reconstruction(). The lists use it only where it is refused.
            mpeg_v_frame frame{pictures_[handed_].samples.data(),
                               width,
                               width,
                               height,
                               TVX_FOURCC_I420,
                               0,
                               0,
                               release};
            const int result = tarvexVideoPutFrameV(instance_, &frame, nullptr);
            handed_ += result == TVX_OK;
            return result;
        }
        case call::put_v_without_record:
            return tarvexVideoPutFrameV(instance_, nullptr, nullptr);
        case call::put_bgr: {
            // Four bytes a pixel make 32 * 48 * 4 = 6144 bytes. The result leaves `handed_` alone,
            // as the one list with this call makes it before Init, where it fails.
            const std::vector<uint8_t> black(4 * width * height);
            return tarvexVideoPut(instance_, black.data());
        }
        case call::done:
            return tarvexVideoDone(instance_, 0);
        case call::abort:
            return tarvexVideoDone(instance_, 1);
        }
        return TVX_ERROR;
    }

    // What a decoder should show: the pictures that were taken, as the library coded them.
    clip reconstruction() const
    {
        clip shown;
        for (const received_frame& frame : received_)
            shown.push_back(frame.contents());
        return shown;
    }

    output_stream stream;
    // Static because the release callback gets only the frame and not the sequence. The count
    // therefore runs on from one sequence to the next until a test sets it to 0.
    static inline int releases = 0;

private:
    int put(uint32_t flags)
    {
        // The record is added before the call because the library is given its address. On success
        // it stays, so received_ holds exactly the pictures taken by this method, in order.
        received_frame& frame = received_.emplace_back(width, height, chroma::yuv420);
        void* records[] = {&frame};
        const int result = tarvexVideoPutFrame(instance_, pictures_[handed_].samples.data(), width,
                                               width, height, TVX_FOURCC_I420, flags, records);
        if (result == TVX_OK) {
            ++handed_;
            return result;
        }
        // The record must have been given back by now, or the pop_back() below would destroy
        // memory that the library still holds.
        EXPECT_NE(frame.flags & TVX_RECORD_RETURNED, 0U) << "by the end of the refused call";
        received_.pop_back();
        return result;
    }
    static void TVX_CALL release(mpeg_v_frame* /*frame*/) { ++releases; }

    // Declared before instance_, because members are initialised in that order and the address of
    // this copy goes into tarvexVideoNew.
    mpeg_v_settings settings_;
    encoder_context* instance_;
    clip pictures_ = make_clip(filmed({.width = width, .height = height}), 8);
    int handed_ = 0;
    // A deque keeps its elements in place when others are added or removed at the end, so the
    // addresses handed to the library stay valid; a vector could move them.
    std::deque<received_frame> received_;
};

class calls : public testing::TestWithParam<bool> {
protected:
    // The fixture is built anew for each test, so GetParam() is read each time: false turns
    // threads off, true leaves the preset's flags.
    mpeg_v_settings settings = small_stream(GetParam());
};

INSTANTIATE_TEST_SUITE_P(threads, calls, testing::Bool());

TEST_P(calls, out_of_order_are_refused_with_a_reason_and_change_nothing)
{
    const std::string not_started = "tarvexVideoPutFrame: The encoder has not been started.";
    const std::string finished = "tarvexVideoPutFrame: The encoder has been finished.";
    const std::string started_before = "tarvexVideoInit: The instance has been started before.";
    const std::string done_unstarted = "tarvexVideoDone: The encoder has not been started.";
    // After a failed Init the first Done answers no_stream and itself counts as the finish. That
    // is why the second Done gets `incomplete`, and a later frame gets `finished` where an earlier
    // one got could_not_start.
    const std::string incomplete =
        "tarvexVideoDone: The encoder has been finished before, and its stream is incomplete.";
    const std::string bad_options = "tarvexVideoInit: Invalid option list.";
    const std::string no_stream =
        "tarvexVideoDone: The encoder could not start, so there is no stream.";
    const std::string could_not_start = "tarvexVideoPutFrame: The encoder could not start.";
    const std::string no_record = "tarvexVideoPutFrameV: Invalid frame record.";

    // `results` has one entry for each call, `errors` one line for each refused call. In "calls
    // after Done" eight calls give eight results but three errors, since a second Done and an
    // abort after a good Done return TVX_OK and log no error.
    const struct {
        const char* name;
        std::vector<call> calls;
        std::vector<int> results;
        std::vector<std::string> errors;
        bool empty_stream = false; // else it decodes to the pictures that were taken
    } cases[] = {
        {"frames before Init",
         {call::put, call::put_v, call::put_bgr, call::init, call::put, call::put, call::done},
         {TVX_ERROR, TVX_ERROR, TVX_ERROR, TVX_OK, TVX_OK, TVX_OK, TVX_OK},
         {not_started, not_started, not_started}},
        {"Done before Init",
         {call::done, call::abort, call::init, call::put, call::done},
         {TVX_ERROR, TVX_ERROR, TVX_OK, TVX_OK, TVX_OK},
         {done_unstarted, done_unstarted}},
        {"a frame record missing",
         {call::put_v_without_record, call::init, call::put_v_without_record, call::put,
          call::done},
         {TVX_ERROR, TVX_OK, TVX_ERROR, TVX_OK, TVX_OK},
         {no_record, no_record}},
        {"Init twice",
         {call::init, call::init, call::put, call::done},
         {TVX_OK, TVX_ERROR, TVX_OK, TVX_OK},
         {started_before}},
        {"calls after Done",
         {call::init, call::put, call::done, call::put, call::put_v, call::init, call::done,
          call::abort},
         {TVX_OK, TVX_OK, TVX_OK, TVX_ERROR, TVX_ERROR, TVX_ERROR, TVX_OK, TVX_OK},
         {finished, finished, started_before}},
        {"calls after a failed Init",
         {call::bad_init, call::init, call::put, call::done, call::done, call::put},
         {TVX_ERROR, TVX_ERROR, TVX_ERROR, TVX_ERROR, TVX_ERROR, TVX_ERROR},
         {bad_options, started_before, could_not_start, no_stream, incomplete, finished},
         true},
        {"abort after a failed Init",
         {call::bad_init, call::abort, call::done},
         {TVX_ERROR, TVX_OK, TVX_OK},
         {bad_options},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const message_log log;
        // Made after the log and so destroyed before it, which keeps the log in place for messages
        // of tarvexVideoFree.
        call_sequence sequence(settings);
        call_sequence::releases = 0;
        std::vector<int> results;
        for (const call what : c.calls)
            results.push_back(sequence.run(what));
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(log.errors(), c.errors);
        // Each frame handed over with put_v is released once even when it is refused: "frames
        // before Init" has one such call, which fails, and still expects 1. A missing record has
        // nothing to release and is not counted.
        EXPECT_EQ(call_sequence::releases, std::ranges::count(c.calls, call::put_v));
        if (c.empty_stream)
            EXPECT_THAT(sequence.stream.bytes, IsEmpty());
        else
            EXPECT_TRUE(decodes_to(sequence.stream.bytes, sequence.reconstruction()));
    }
}

// However the first Init failed, the instance is not started by a second one, takes no frame and
// writes nothing.
TEST_P(calls, init_after_any_failed_init_is_refused)
{
    const std::string bad_stream = "tarvexVideoInit: Invalid video bufstream.";
    // `member` is auto because the bufstream members may differ in type. The stream is complete
    // but for that one member, and it is gone once its Init returns, so the later calls of the
    // test run without it.
    const auto without = [](auto member) {
        return [member](encoder_context* instance) {
            output_stream lacking;
            lacking.*member = nullptr;
            return tarvexVideoInit(instance, &lacking, 0, nullptr);
        };
    };
    const struct {
        const char* name;
        std::function<int(encoder_context*)> init;
        std::string reason;
    } failures[] = {
        {"null stream",
         [](encoder_context* instance) { return tarvexVideoInit(instance, nullptr, 0, nullptr); },
         bad_stream},
        {"no get_write_ptr", without(&bufstream::get_write_ptr), bad_stream},
        {"no commit", without(&bufstream::commit), bad_stream},
        {"no info", without(&bufstream::info), bad_stream},
        {"no chunk_size", without(&bufstream::chunk_size), bad_stream},
        {"chunks of 15 bytes",
         [](encoder_context* instance) {
             output_stream small_chunks(TVX_MIN_CHUNK_SIZE - 1);
             return tarvexVideoInit(instance, &small_chunks, 0, nullptr);
         },
         "tarvexVideoInit: The chunks of the video bufstream must hold 16 bytes."},
        {"no option list",
         [](encoder_context* instance) {
             output_stream stream;
             return tarvexVideoInit(instance, &stream, TVX_INIT_CONTINUATION, nullptr);
         },
         "tarvexVideoInit: Invalid option list."},
        {"a continuation picture of no layout",
         [](encoder_context* instance) {
             output_stream stream;
             continuation_record record{};
             record.reference = {width, height, 0, 0, {}, {}};
             void* const list[] = {&record};
             return tarvexVideoInit(instance, &stream, TVX_INIT_CONTINUATION, list);
         },
         "tarvexVideoInit: Invalid continuation picture."},
    };
    // An I420 picture has a full luma plane and two chroma planes of a quarter each: 32 * 48 * 3 /
    // 2 = 2304 bytes, all mid-grey.
    const std::vector<uint8_t> picture(width * height * 3 / 2, 128);
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        const message_log log;
        encoder_context* instance =
            tarvexVideoNew(message_log::get_rc, &settings, 0, TVX_CPU_DETECT, 0, 0);
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(failure.init(instance), TVX_ERROR);
        // This stream is complete, so the second Init can be refused only because of the first; it
        // must also stay empty to the end.
        output_stream stream;
        EXPECT_EQ(tarvexVideoInit(instance, &stream, 0, nullptr), TVX_ERROR);
        EXPECT_EQ(tarvexVideoPutFrame(instance, picture.data(), width, width, height,
                                      TVX_FOURCC_I420, 0, nullptr),
                  TVX_ERROR);
        EXPECT_EQ(tarvexVideoDone(instance, 0), TVX_ERROR);
        tarvexVideoFree(instance);
        EXPECT_THAT(stream.bytes, IsEmpty());
        EXPECT_THAT(log.errors(),
                    ElementsAre(failure.reason,
                                "tarvexVideoInit: The instance has been started before.",
                                "tarvexVideoPutFrame: The encoder could not start.",
                                "tarvexVideoDone: The encoder could not start, so there is no "
                                "stream."));
    }
}

TEST_P(calls, done_that_failed_stays_failed)
{
    const std::string incomplete =
        "tarvexVideoDone: The encoder has been finished before, and its stream is incomplete.";
    const clip pictures = make_clip(filmed({.width = width, .height = height}), 1);
    // The size of the whole stream sets the two rooms: with 900 bytes they would be 0, where
    // nothing fits, and 899, where just the last byte is missing.
    const size_t sound_size = encode(settings, pictures).bytes().size();
    for (const size_t room : {size_t{0}, sound_size - 1}) {
        SCOPED_TRACE(testing::Message() << room << " of " << sound_size << " bytes");
        const message_log log;
        call_sequence sequence(settings);
        sequence.stream.capacity = room;
        ASSERT_EQ(sequence.run(call::init), TVX_OK);
        // The result is not checked, since the lack of room may show here or only in Done.
        sequence.run(call::put);
        EXPECT_EQ(sequence.run(call::done), TVX_ERROR);
        // How many lines the first failure writes is left open. The count marks where they end, so
        // that what follows can be compared exactly: one `incomplete` from Done and one from the
        // abort.
        const size_t reasons = log.errors().size();
        EXPECT_GT(reasons, 0U);
        EXPECT_EQ(sequence.run(call::done), TVX_ERROR);
        EXPECT_EQ(sequence.run(call::abort), TVX_ERROR);
        const std::vector<std::string> errors = log.errors();
        EXPECT_THAT(std::vector(errors.begin() + static_cast<ptrdiff_t>(reasons), errors.end()),
                    ElementsAre(incomplete, incomplete));
    }
}

TEST_P(calls, run_without_a_picture_writes_nothing)
{
    // Returns void, as ASSERT_ macros require, and a failed ASSERT_ leaves only this run: the next
    // empty_run still takes place.
    const auto empty_run = [&](int optional_frames, bool abort) {
        SCOPED_TRACE(testing::Message() << optional_frames << " optional frames, abort " << abort);
        const message_log log;
        encoder_host host(settings);
        ASSERT_EQ(host.init_result, TVX_OK);
        // An optional frame with no picture is accepted but codes nothing, so five of them must
        // end like none at all.
        for (int frame = 0; frame < optional_frames; ++frame)
            EXPECT_EQ(host.put({}, {.flags = PF_OPTIONAL}), TVX_OK);
        EXPECT_EQ(host.finish(abort), TVX_OK);
        EXPECT_THAT(host.stream.bytes, IsEmpty());
        EXPECT_EQ(tarvexVideoGetMaxBitrate(host.instance), 0U);
        EXPECT_THAT(log.errors(), IsEmpty());

        // The summary is the one line that says so.
        const std::vector<std::string> said = log.information();
        const auto finishing = std::ranges::find(said, "Finishing video encoder");
        // Without this stop a missing line would make `finishing + 1` step past the end.
        ASSERT_NE(finishing, said.end());
        EXPECT_THAT(
            std::vector(finishing + 1, said.end()),
            ElementsAre("encoding aborted: " + std::to_string(abort) + ", frames encoded: 0"));
    };
    empty_run(0, false);
    empty_run(5, false);
    empty_run(0, true);
}

// The processor's features, as the feature line names them.
std::map<std::string, bool> features_of(const std::string& line)
{
    std::map<std::string, bool> features;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
        const size_t colon = word.find(':');
        // A word such as "MMX:y" makes MMX true. A word without a colon is its own key, and as
        // npos + 1 is 0 its first letter decides the value; after a final colon the terminating
        // null is read, which gives false.
        features[word.substr(0, colon)] = word[colon + 1] == 'y' || word[colon + 1] == '1';
    }
    return features;
}

TEST(processor_modes, use_only_what_the_processor_has_and_say_what_they_go_without)
{
    const mpeg_v_settings settings = small_stream(true);
    const clip pictures = make_clip(filmed({.width = width, .height = height}), 4);
    // The features are read from the second line of information that creating an instance logs;
    // at() throws if there are fewer lines. Nothing is coded, so the instance is freed at once.
    const auto feature_line = [&](int mode) {
        const message_log log;
        encoder_context* const instance = tarvexVideoNew(
            message_log::get_rc, const_cast<mpeg_v_settings*>(&settings), 0, mode, 0, 0);
        tarvexVideoFree(instance);
        return features_of(log.information().at(1));
    };
    const std::map<std::string, bool> processor = feature_line(TVX_CPU_DETECT);

    // What each forced mode asks for, in the order of the feature line.
    const std::map<int, std::vector<std::string>> asked{
        {TVX_CPU_PLAIN, {}},
        {TVX_CPU_MMX, {"MMX"}},
        {TVX_CPU_3DNOW, {"MMX", "3DNow"}},
        {TVX_CPU_SSE, {"MMX", "SSE", "CMOV"}},
        {TVX_CPU_3DNOW_EXT, {"MMX", "3DNowExt", "3DNow", "CMOV"}},
        {TVX_CPU_SSE2, {"MMX", "SSE", "SSE2", "CMOV"}}};
    for (const int mode : {-2, -1, 0, 1, 2, 3, 4, 5, 6, 99}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        std::vector<std::string> warnings;
        if (mode != TVX_CPU_DETECT && !asked.contains(mode)) {
            warnings.push_back("tarvexVideoNew: Processor mode " + std::to_string(mode) +
                               " is unknown, and the plain C code runs.");
        }
        // An unknown mode gives an empty list, so its one warning above stands alone. The order
        // counts, because the warnings are compared in order: on a processor without 3DNow and
        // 3DNowExt, TVX_CPU_3DNOW_EXT must warn of 3DNowExt first.
        for (const std::string& feature :
             asked.contains(mode) ? asked.at(mode) : std::vector<std::string>{}) {
            if (!processor.at(feature))
                warnings.push_back("tarvexVideoNew: Processor mode " + std::to_string(mode) +
                                   " asks for " + feature +
                                   ", which the processor lacks, and goes without it.");
        }

        const message_log log;
        const encoded_stream coded = encode(settings, pictures, {.processor_mode = mode});
        EXPECT_EQ(coded.result, TVX_OK);
        EXPECT_THAT(log.warnings(), ElementsAreArray(warnings));
        EXPECT_THAT(log.errors(), IsEmpty());
        EXPECT_TRUE(decodes_to(coded.bytes(), coded.reconstruction));
        for (const auto& [feature, used] : feature_line(mode))
            EXPECT_TRUE(!used || processor.at(feature)) << feature;
    }
}

// Counts the requests to a store, and refuses one of them.
class faulty_store : public bufstream {
public:
    struct request {
        uint32_t id;
        bool granted;
    };

    // The callback is a lambda without captures, so that it turns into a plain function pointer;
    // it finds its object again through the `stream` argument, as faulty_store derives from
    // bufstream. `store` is only pointed to and must outlive this object.
    faulty_store(memory_store& store, int refused) : bufstream{}, store_(&store), refused_(refused)
    {
        info = [](bufstream* stream, uint32_t number, uint32_t id, void* record, uint32_t size) {
            auto& self = *static_cast<faulty_store*>(stream);
            // The number of requests so far is the index of this one: refused = 0 hits the first,
            // and -1 never matches. A refused request does not reach the store behind.
            const bool refuse = std::ssize(self.requests) == self.refused_;
            const int32_t result =
                refuse ? -1 : self.store_->info(self.store_, number, id, record, size);
            self.requests.push_back({id, result == 0});
            return result;
        };
    }

    std::vector<request> requests;

private:
    memory_store* store_;
    int refused_;
};

TEST(second_pass, store_that_fails_a_request_of_init_gives_a_single_pass_that_says_so)
{
    mpeg_v_settings settings = preset(TVX_PRESET_MPEG2, 64, 64);
    // The loop below picks a request by its number, so the requests must come in the same order in
    // each run.
    settings.feature_flags |= TVX_FEATURE_NO_THREADS;
    set_variable_rate(settings, 150'000, 400'000);
    const clip source = make_footage(footage::cuts, settings, 12);
    const auto run = [&](uint32_t pass, memory_store& store, int refused) {
        faulty_store faulty(store, refused);
        host_options options{.init_options = pass,
                             .init_list = {static_cast<bufstream*>(&faulty)},
                             .reconstruct = false};
        encoder_host host(settings, options);
        // Taken right after Init and before the first frame. The list is cut to this length at the
        // end, so the caller gets Init's requests alone.
        const size_t init_requests = faulty.requests.size();
        EXPECT_EQ(host.init_result, TVX_OK);
        for (const picture& frame : source)
            EXPECT_EQ(host.put(frame), TVX_OK);
        EXPECT_EQ(host.finish(), TVX_OK);
        EXPECT_TRUE(store.all_closed());
        faulty.requests.resize(init_requests);
        return std::pair{host.stream.bytes, faulty.requests};
    };

    message_log log;
    const std::vector<uint8_t> one_pass = encode(settings, source).bytes();
    memory_store store;
    run(TVX_INIT_FIRST_PASS, store, -1);
    // The second pass stores its plan as well, so each run below starts from this copy and not
    // from what the last run left.
    const memory_store first_pass = store;
    const auto [two_passes, requests] = run(TVX_INIT_SECOND_PASS, store, -1);
    // If both ways of coding gave the same bytes, the comparisons below could not tell a second
    // pass from a single one.
    ASSERT_NE(two_passes, one_pass);
    ASSERT_GT(requests.size(), 3 * source.size()) << "the records are read three times";
    EXPECT_THAT(log.warnings(), IsEmpty());
    EXPECT_THAT(log.errors(), IsEmpty());

    // A store that keeps a file open after a failed close may or may not spoil the plan, and the
    // library need not learn a file's size; every other failure spoils it. The read that finds
    // the end of a file fails anyway.
    int single_passes = 0;
    for (int refused = 0; refused < std::ssize(requests); ++refused) {
        SCOPED_TRACE(testing::Message() << "request " << refused << " of " << requests.size()
                                        << ", id " << std::hex << requests[refused].id);
        log.clear();
        store = first_pass;
        const std::vector<uint8_t> bytes = run(TVX_INIT_SECOND_PASS, store, refused).first;
        EXPECT_THAT(log.errors(), IsEmpty());
        // A request that the store denied in the undisturbed run changes nothing when it is
        // refused, hence `granted`.
        const bool spoils = requests[refused].granted && requests[refused].id != MD_CLOSE &&
                            requests[refused].id != MD_SIZE;
        // Only a request that need not spoil the plan may end here with the bytes of two passes;
        // one that spoils it goes on to the checks of a single pass even if the bytes match, and
        // fails there.
        if (!spoils && bytes == two_passes) {
            EXPECT_THAT(log.warnings(), IsEmpty());
            continue;
        }
        ++single_passes;
        EXPECT_EQ(bytes, one_pass);
        EXPECT_THAT(log.warnings(),
                    ElementsAre(refused == 0
                                    ? "The multipass store holds no first pass: a single pass is "
                                      "coded."
                                    : "The first pass cannot be read whole from the multipass "
                                      "store, or its plan cannot be stored: a single pass is "
                                      "coded."));
    }
    // With 12 pictures more than 36 runs must have fallen back, so the loop cannot pass by taking
    // the early `continue` each time.
    EXPECT_GT(single_passes, 3 * std::ssize(source));

    // Later, a frame whose record cannot be read is planned alone, and the first such is named.
    log.clear();
    store = first_pass;
    // Init makes the requests 0 to size() - 1, so size() is the number of the first one after it.
    // Just that one fails, and the log may hold one warning, for frame 0.
    const std::vector<uint8_t> bytes =
        run(TVX_INIT_SECOND_PASS, store, static_cast<int>(requests.size())).first;
    EXPECT_NE(bytes, two_passes);
    EXPECT_THAT(log.warnings(),
                ElementsAre("The plan of the second pass has no sound record for frame 0: it is "
                            "planned as in a single pass, as is any other such frame."));
    EXPECT_THAT(log.errors(), IsEmpty());
}

} // namespace
} // namespace tarvex::test

// Whatever fails, and whenever: the host is told, and gets back all that is its own.
#include "streams/scarce_system.h"
#include "support/coded_frames.h"
#include "support/encoder_host.h"
#include "support/lent_records.h"
#include "support/memory_store.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <set>
#include <string>

namespace tarvex::test {
namespace {

using testing::Contains;
using testing::IsEmpty;
using testing::StartsWith;

constexpr int width = 32;
// 48 lines are three rows of macroblocks of 16 lines. The threaded tests expect messages about a
// thread 3/3, so check those texts when changing the height.
constexpr int height = 48; // a band for each processor
constexpr std::array<uint8_t, 3> caption{'a', 'b', 'c'};

// A piece of work that can be done again and again, by a host that ignores every error.
struct job {
    mpeg_v_settings settings = preset(TVX_PRESET_MPEG2, width, height);
    // Requests for memory and the like go through scarce_system::get_rc, which is how a test can
    // count them, refuse one, and see what was not given back.
    host_options options{.chunk_size = 200, .reconstruct = false, .get_rc = scarce_system::get_rc};
    clip pictures = make_clip({.width = width, .height = height}, 11);
    // May be shorter than `pictures`: frames beyond its end are handed in without a compressed
    // version and have to be coded.
    std::vector<coded_frame> compressed; // handed in with the pictures
    std::map<int, uint32_t> flags;       // by frame

    explicit job(bool threads)
    {
        make_progressive(settings);
        set_gop(settings, 6, 3);
        set_variable_rate(settings, 100e3, 2e6);
        if (!threads)
            settings.feature_flags |= TVX_FEATURE_NO_THREADS;
    }

    // Every frame lends the library all that it can keep.
    int put(encoder_host& host, lent_records& lent, int frame) const
    {
        frame_extras extras{
            .flags = flags.contains(frame) ? flags.at(frame) : 0,
            .records = {
                {PF_OUT_FRAME, lent.frame({width, height, TVX_FOURCC_BGRA})},
                {PF_OUT_FRAME2, lent.frame({width, height, TVX_FOURCC_I420})},
                {PF_USER_DATA, lent.user_data({caption.begin(), caption.end()}, frame % 2 == 0)}}};
        // The record lives only as long as this call, so the library may not use it after host.put
        // returns. The bytes it points to belong to `compressed` and stay.
        raw_picture_rec raw{};
        if (frame < std::ssize(compressed)) {
            raw.data = compressed[frame].bytes.data();
            raw.length = static_cast<int32_t>(compressed[frame].bytes.size());
            extras.records[PF_RAW_PICTURE] = &raw;
        }
        const int result = host.put(pictures[frame], extras);
        // Done whatever the result was, because a failed call may give records back too.
        lent.collect();
        return result;
    }

    // The results of the frame calls and of tarvexVideoDone.
    std::vector<int> run(encoder_host& host) const
    {
        lent_records lent;
        std::vector<int> results;
        results.reserve(pictures.size() + 1);
        for (int frame = 0; frame < std::ssize(pictures); ++frame)
            results.push_back(put(host, lent, frame));
        results.push_back(host.finish());
        EXPECT_EQ(lent.never_returned(), 0);
        EXPECT_EQ(lent.returned_twice(), 0);
        return results;
    }

    // From now on the job is to copy its own earlier result.
    void compress_beforehand()
    {
        // Uses the settings as they are now. Changes made after this call affect only the run that
        // copies the pictures.
        const encoded_stream earlier = encode(settings, pictures);
        // A stream holds its frames in coding order, with a reference picture ahead of the B
        // pictures that need it, whereas `put` looks them up by display number.
        compressed = in_display_order(split_into_frames(earlier.bytes()));
    }
};

bool all_succeeded(const std::vector<int>& results)
{
    return std::ranges::count(results, TVX_OK) == std::ssize(results);
}

// Once a call has failed so do all later ones, and at the latest the last does.
void expect_lasting_error(const std::vector<int>& results)
{
    // The errors from the first one on must fill the rest of the list. OK, ERROR, ERROR passes; in
    // OK, ERROR, OK the count is 1 but the distance to the end is 2, so it fails. A list without
    // any error fails the first check.
    const auto first = std::ranges::find(results, TVX_ERROR);
    EXPECT_NE(first, results.end());
    EXPECT_EQ(std::count(first, results.end(), TVX_ERROR), results.end() - first);
}

// What came of refusing each request of a job in turn.
struct sweep {
    // Holds the same texts as in_order, but sorted for lookup. Only the first error of a run is
    // taken, since later ones may just follow from it.
    std::set<std::string> first_errors;
    std::vector<std::string> in_order; // of the requests that they followed
    // Counts the runs in which the refusal left the host without an encoder instance.
    int without_instance = 0;
    // Counts the runs in which a request was refused, yet no error was logged and all calls
    // succeeded.
    int unnoticed = 0;

    // `prepare` restores what a run changes.
    explicit sweep(
        const job& work, const std::function<void()>& prepare = [] {})
    {
        // The number of requests need not be known: request 0 is refused, then 1, and so on, until
        // a run ends with nothing refused. A job with 40 requests thus takes 41 runs, the last one
        // undisturbed. Stopping at a failure keeps a broken run from repeating its complaint for
        // every request.
        for (int request = 0; !testing::Test::HasFailure(); ++request) {
            SCOPED_TRACE(testing::Message() << "request " << request << " is refused");
            prepare();
            // Created after prepare(), so that the requests counted are those of the run itself.
            const scarce_system system(request);
            run_once(work, system);
            // The host is gone once run_once returns, so even the instance must have been given
            // back.
            EXPECT_EQ(system.outstanding(), 0);
            if (!system.has_refused())
                break;
        }
    }

    void run_once(const job& work, const scarce_system& system)
    {
        const message_log log;
        encoder_host host(work.settings, work.options);
        std::vector<int> results = work.run(host);
        // Finishing must release everything but the instance itself, which stays until the host is
        // destroyed.
        EXPECT_EQ(system.outstanding(), host.instance ? 1 : 0) << "after tarvexVideoDone";

        if (!host.instance) {
            ++without_instance;
            EXPECT_THAT(log.errors(), IsEmpty());
        } else if (log.errors().empty()) {
            // Adds 1 for a refusal that went unreported and 0 for the undisturbed last run. In
            // both cases the stream must have come out as if nothing had happened.
            unnoticed += system.has_refused();
            EXPECT_EQ(host.init_result, TVX_OK);
            EXPECT_TRUE(all_succeeded(results));
        } else {
            // An error is acceptable only as the consequence of a refusal.
            EXPECT_TRUE(system.has_refused()) << log.errors().front();
            first_errors.insert(log.errors().front());
            if (std::ranges::find(in_order, log.errors().front()) == in_order.end())
                in_order.push_back(log.errors().front());
            // The result of finish is replaced by that of the initialisation, so the check below
            // demands that start-up and all frame calls failed, whatever finish returned.
            if (host.init_result != TVX_OK)
                results.back() = host.init_result; // there is no stream to call incomplete
            expect_lasting_error(results);
        }
    }
};

class failing : public testing::TestWithParam<bool> {
protected:
    bool threads() const { return GetParam(); }

    // GoogleTest builds a new fixture for each test and parameter, so a test may change its job
    // freely.
    job work{threads()};
};

// Each test runs twice, without threads and with them.
INSTANTIATE_TEST_SUITE_P(threads, failing, testing::Bool());

TEST_P(failing, requests_of_a_fresh_stream_are_each_reported)
{
    // Noise at the finest quantiser outgrows the buffers of the slice coders.
    make_422(work.settings);
    // A low quantiser and small matrix entries both keep more of the noise, and so yield more bits
    // per macroblock.
    set_constant_quantiser(work.settings, 1);
    work.settings.load_intra_matrix = TVX_LOAD_LUMA_MATRIX;
    std::ranges::fill(work.settings.intra_matrix, 4);
    work.pictures[0] = noise_picture(width, height, chroma::yuv422, 1);
    work.settings.search_method = TVX_SEARCH_METHOD(11, 1);
    work.settings.feature_flags |= TVX_FEATURE_THUMBNAIL_SCENE_CUTS;
    work.flags[2] = PF_PREVIEW;
    // The list below stores the address of this record, which must therefore outlive all runs of
    // the sweep.
    user_data_rec user_data{0, nullptr, caption.size(), caption.data()};
    work.options.init_options = TVX_INIT_USER_DATA_ALWAYS;
    work.options.init_list = {&user_data};

    const sweep found(work);
    EXPECT_EQ(found.without_instance, 1);
    EXPECT_EQ(found.unnoticed, 2) << "the copy of the user data, and the preview";

    // Start-up takes its memory in this order.
    const std::vector<std::string> start_up{
        "Cannot allocate memory for source queue",
        "V014:Cannot allocate memory for mb info",
        "V015:Cannot allocate memory for mb_P info",
        "V014:Cannot allocate memory for sav_mb info",
        "V015:Cannot allocate memory for sav_mb_P info",
        "Cannot allocate memory for raw_fifo_ref",
        "Cannot allocate memory for raw_fifo_B",
        "Critical error: Cannot allocate memory for newframe_planes.",
        "Critical error: Cannot allocate memory for oldframe_planes.",
        "Critical error: Cannot allocate memory for auxframe_planes.",
        "Critical error: Cannot allocate memory for predframe_planes.",
        "V000:Cannot allocate memory for v_content"};
    // Messages from outside the start-up list are dropped before comparing. As in_order has no
    // duplicates, equality means that each start-up message came up, and in the listed sequence.
    std::vector<std::string> seen;
    std::ranges::copy_if(found.in_order, std::back_inserter(seen), [&](const std::string& message) {
        return std::ranges::find(start_up, message) != start_up.end();
    });
    EXPECT_EQ(seen, start_up);

    // These are matched by their beginnings, and further messages are allowed. "thread 1/" leaves
    // the total open because the text is expected both with and without threads.
    std::vector<std::string> expected = start_up;
    expected.insert(
        expected.end(),
        {"Critical error: Cannot allocate memory for forward filter (motion estimation).",
         "Critical error: Cannot allocate memory for backward filter (motion "
         "estimation).",
         "Critical error: Cannot allocate memory for encoding thread 1/",
         "Critical error: Cannot write macroblock to internal memory."});
    if (threads()) {
        expected.insert(expected.end(),
                        {"Critical error: Cannot allocate memory for encoding thread 3/3",
                         "Critical error: Cannot start motion estimation thread 3/3.",
                         "Critical error: Cannot allocate memory for the rows of motion "
                         "estimation."});
    }
    for (const std::string& message : expected)
        EXPECT_THAT(found.first_errors, Contains(StartsWith(message)));
}

TEST_P(failing, requests_of_two_passes_are_each_reported)
{
    memory_store store;
    work.settings.feature_flags |= TVX_FEATURE_HISTOGRAM_SCENE_CUTS;
    work.options.init_list = {static_cast<bufstream*>(&store)};

    // The sweep ends with an undisturbed run, and the second pass builds on what that run leaves
    // in the store.
    work.options.init_options = TVX_INIT_FIRST_PASS;
    EXPECT_EQ(sweep(work).unnoticed, 0);

    const memory_store after_first_pass = store;
    work.options.init_options = TVX_INIT_SECOND_PASS;
    // Each run must start from the same first pass, whatever the run before did to the store. The
    // content is assigned back into the same object, because init_list keeps pointing to it. The
    // check comes first, as it concerns the state that the previous run left.
    const sweep second(work, [&] {
        EXPECT_TRUE(store.all_closed());
        store = after_first_pass;
    });
    EXPECT_EQ(second.unnoticed, 0);
    EXPECT_THAT(second.first_errors,
                Contains("Cannot allocate memory for the plan of the second pass."));
}

TEST_P(failing, requests_of_a_continued_stream_of_compressed_pictures_are_each_reported)
{
    const host_planes reference({width, height});
    continuation_record continuation{};
    continuation.reference = reference.frame;
    // Encoding here, before any sweep begins, keeps the requests of this extra stream out of the
    // count.
    work.compress_beforehand();
    work.options.init_options = TVX_INIT_CONTINUATION;
    work.options.init_list = {&continuation};
    EXPECT_EQ(sweep(work).unnoticed, 0);
}

TEST_P(failing, nothing_is_requested_per_picture)
{
    work.settings.feature_flags |= TVX_FEATURE_THUMBNAIL_SCENE_CUTS;
    work.flags[9] = PF_SKIP_ALL;
    work.compress_beforehand();
    // The first four pictures of a round are copied and the other seven go through coding, so both
    // ways are covered.
    work.compressed.resize(4);

    // Plays the 11 pictures `rounds` times as one stream and returns the number of requests. The
    // frame number wraps round, so flags and compressed pictures recur in each round. If 11 and
    // 154 pictures need equally many requests, none depends on the length.
    const auto requests_of = [&](int rounds) {
        const scarce_system system;
        lent_records lent;
        encoder_host host(work.settings, work.options);
        for (int frame = 0; frame < rounds * std::ssize(work.pictures); ++frame)
            EXPECT_EQ(work.put(host, lent, frame % std::ssize(work.pictures)), TVX_OK);
        EXPECT_EQ(host.finish(), TVX_OK);
        return system.requests();
    };
    const message_log log;
    EXPECT_EQ(requests_of(1), requests_of(14));
}

// Refuses one call of get_write_ptr or commit, and would take all others.
class stream_fault {
public:
    // The copy in sound_ must be taken before the pointers are replaced, or the wrappers would
    // call themselves. The stream then holds the address of this object, which must stay where it
    // is while the stream is in use. The original functions still receive the altered stream, so
    // they may not rely on its former stream_state.
    stream_fault(bufstream& stream, int refused_call) : sound_(stream), refused_(refused_call)
    {
        stream.stream_state = this;
        stream.get_write_ptr = [](bufstream* self, uint32_t size) {
            return of(self).refuses() ? nullptr : of(self).sound_.get_write_ptr(self, size);
        };
        // A commit is refused by reporting one byte too few, say 499 of 500, without passing the
        // call on.
        stream.commit = [](bufstream* self, uint32_t size) {
            return of(self).refuses() ? size - 1 : of(self).sound_.commit(self, size);
        };
    }

    int calls() const { return calls_; }

private:
    // The replacements are plain function pointers and cannot capture anything, so they find their
    // object through stream_state.
    static stream_fault& of(bufstream* stream)
    {
        return *static_cast<stream_fault*>(stream->stream_state);
    }
    // Both functions share one count, which starts at 0 and goes on after the refusal.
    bool refuses() { return calls_++ == refused_; }

    bufstream sound_;
    int refused_;
    int calls_ = 0;
};

// An undisturbed run first counts the calls to the stream; then the job is repeated once for each
// of them, with that call refused.
void fail_stream_at_every_call(const job& work)
{
    const message_log log;
    encoder_host sound(work.settings, work.options);
    const stream_fault counter(sound.stream, scarce_system::never);
    ASSERT_TRUE(all_succeeded(work.run(sound)));
    // Guards against a loop that tests next to nothing: 11 pictures must cause more than 22 calls.
    ASSERT_GT(counter.calls(), 2 * std::ssize(work.pictures));

    for (int call = 0; call < counter.calls() && !testing::Test::HasFailure(); ++call) {
        SCOPED_TRACE(testing::Message() << "call " << call << " of " << counter.calls());
        // The log spans all runs, so a new error shows only as growth over this number.
        const size_t earlier_errors = log.errors().size();
        encoder_host host(work.settings, work.options);
        const stream_fault fault(host.stream, call);
        expect_lasting_error(work.run(host));
        EXPECT_GT(log.errors().size(), earlier_errors);
        // The refused call has index `call`, which makes call + 1 in all if it was the last. Any
        // further attempt would raise the count.
        EXPECT_EQ(fault.calls(), call + 1) << "a failed stream is left alone";
    }
}

TEST_P(failing, stream_of_coded_skipped_and_padded_pictures_is_reported_at_every_call)
{
    set_constant_rate(work.settings, 192e3);
    work.settings.vbv_buffer_size = 2;
    work.options.chunk_size = 500;
    work.flags[3] = PF_SKIP_ALL;
    work.flags[7] = PF_PREVIEW; // which fails like any other call once coding has failed
    fail_stream_at_every_call(work);
}

TEST_P(failing, stream_of_copied_pictures_without_an_end_code_is_reported_at_every_call)
{
    work.compress_beforehand();
    // Set after the pictures were compressed, so it applies to the copying runs alone.
    work.settings.write_sequence_end = 0;
    work.options.init_options = TVX_INIT_PASS_THROUGH;
    fail_stream_at_every_call(work);
}

TEST_P(failing, host_that_gives_up_at_any_frame_gets_everything_back)
{
    const message_log log;
    work.settings.feature_flags |= TVX_FEATURE_THUMBNAIL_SCENE_CUTS;
    // From no frame at all up to one short of the whole clip, each time once with finish and once
    // with the host merely destroyed.
    for (int frames = 0; frames < std::ssize(work.pictures); ++frames) {
        for (const bool calls_done : {true, false}) {
            SCOPED_TRACE(testing::Message() << frames << " frames, done: " << calls_done);
            // Both objects are declared outside the inner block because they must outlive the
            // host, whose destruction may still give back memory and records.
            const scarce_system system;
            lent_records lent;
            {
                encoder_host host(work.settings, work.options);
                for (int frame = 0; frame < frames; ++frame)
                    EXPECT_EQ(work.put(host, lent, frame), TVX_OK);
                if (calls_done) {
                    EXPECT_EQ(host.finish(true), TVX_OK);
                    EXPECT_EQ(lent.never_returned(), 0);
                }
            }
            EXPECT_EQ(lent.never_returned(), 0);
            EXPECT_EQ(lent.returned_twice(), 0);
            EXPECT_EQ(system.outstanding(), 0);
        }
    }
    EXPECT_THAT(log.errors(), IsEmpty());
}

TEST_P(failing, rate_control_that_may_not_skip_stops_the_run)
{
    const message_log log;
    // 5 kbit/s is far too little for pictures of noise, which hardly compress, so rate control
    // would have to skip pictures.
    set_variable_rate(work.settings, 5e3, 5e3);
    work.settings.vbv_buffer_size = 1;
    work.pictures.resize(30);
    for (int frame = 0; frame < std::ssize(work.pictures); ++frame) {
        work.pictures[frame] = noise_picture(width, height, chroma::yuv420, frame);
        work.flags[frame] = PF_ABORT_ON_SKIP;
    }
    encoder_host host(work.settings, work.options);
    const std::vector<int> results = work.run(host);
    EXPECT_TRUE(log.contains("Abort."));
    EXPECT_THAT(results, Contains(TVX_ERROR));
    // There are 31 results, and this is the one of the last frame call, just before that of
    // finish. Without threads it still reads TVX_STOPPED; with threads it is already an error.
    EXPECT_EQ(results[results.size() - 2], threads() ? TVX_ERROR : TVX_STOPPED);
    EXPECT_EQ(results.back(), TVX_ERROR);
}

} // namespace
} // namespace tarvex::test

/*
 * Plays one encoder instance through from creation to release, with arguments drawn from the
 * script, and checks the promises of the interface on the way. The constructor does all of it:
 * start, a loop of frame calls, the end, the release and then the accounts; stream and judge only
 * look at what is left behind. Each frame call that should yield a picture adds one entry to
 * queued_, which the accounts count against the stream and judge turns into the expected pictures.
 * Runs that ended early, or whose stream the host itself shaped, are not judged.
 */
#include "hostile_host.h"

#include "hostile_settings.h"
#include "judge.h"

#include "core/memory.h"

#include <algorithm>

namespace tarvex::test {
namespace {

// These keep an input to a fraction of a second.
constexpr int max_calls = 150;
constexpr int macroblock_budget = 400;
constexpr size_t max_stream_bytes = 1 << 20;

} // namespace

// stream_ draws its argument from in_ in the initialiser list, so in_ must stay declared ahead of
// it. The session is held by reference and has to outlive the host.
hostile_host::hostile_host(session& shared, uint32_t options, choices script)
    : shared_(shared), settings_(shared.settings), in_(script),
      stream_(in_.one_of({4096, 16, 17, 100, 255, 256, 257, 65536}))
{
    stream_.capacity = in_.one_in(32) ? in_.below(4096) : max_stream_bytes;
    instance_ = tarvexVideoNew(message_log::get_rc, &shared.settings, 0, shared.processor_mode,
                               in_.one_in(4) ? in_.number() : 0, 0);
    if (start(options) == TVX_OK) {
        put_frames();
        finish();
    } else {
        require(said_why(), "a failed start says why");
    }
    // Released on both paths, and before the accounts are checked: records may come back as late
    // as in this call.
    tarvexVideoFree(instance_);
    check_accounts();
}

std::span<const uint8_t> hostile_host::stream() const
{
    return std::span(stream_.bytes).first(complete_ ? stream_.bytes.size() : 0);
}

int hostile_host::start(uint32_t options)
{
    std::vector<void*> list;
    // The list holds untyped pointers, so an entry can be matched with its option only by
    // position: the calls of offer have to stay in this order. One entry in 64 is null although
    // its bit is set.
    const auto offer = [&](uint32_t option, void* record) {
        options |= option;
        list.push_back(in_.one_in(64) ? nullptr : record);
    };
    if (in_.one_in(8))
        options |= in_.one_of<uint32_t>({TVX_INIT_RESERVED, TVX_INIT_ADAPTIVE_SMOOTHING});
    if (in_.one_in(16))
        offer(TVX_INIT_SKIP_ENTRY, nullptr);
    // The bit is set already, so only the entry is added. The cast to the base has to happen here
    // because a void* forgets the type, and a base need not start at the address of the whole
    // object.
    if (options & TVX_INIT_MULTIPASS_STORE)
        offer(0, static_cast<bufstream*>(&shared_.store));
    if (in_.one_in(4)) {
        choose_forced_frames();
        offer(TVX_INIT_FORCED_FRAMES, forced_frames_.data());
    }
    if (in_.one_in(8)) {
        choose_continuation();
        offer(TVX_INIT_CONTINUATION, &continuation_);
    }
    const std::vector<uint8_t> bytes =
        in_.one_in(8) ? choose_user_data(in_) : std::vector<uint8_t>();
    // Unlike the forced frames and the continuation, which are members, this record and its bytes
    // last only until the function returns.
    user_data_rec user_data{0, nullptr, static_cast<int32_t>(bytes.size()), bytes.data()};
    if (!bytes.empty())
        offer(in_.one_in(2) ? TVX_INIT_USER_DATA_ONCE : TVX_INIT_USER_DATA_ALWAYS, &user_data);
    unseen_input_ = options & TVX_INIT_PASS_THROUGH;
    return tarvexVideoInit(instance_, &stream_, options, list.data());
}

void hostile_host::choose_forced_frames()
{
    uint32_t number = 0;
    for (int count = in_.below(8); count > 0; --count) {
        // The steps add up, so numbers mostly rise and may repeat: 3, 0 and 5 give frames 3, 3 and
        // 8. A negative step wraps in the unsigned sum and can break the order.
        number += in_.one_in(16) ? in_.number() : in_.below(12);
        const uint32_t flags = in_.below(32);
        forced_frames_.push_back(
            {number, flags | static_cast<uint32_t>(in_.number()) << TVX_FORCE_NUMBER_SHIFT});
    }
    // The library gets no length, so this entry has to close the list, even an otherwise empty
    // one.
    forced_frames_.push_back({TVX_FORCED_FRAMES_END, 0});
}

void hostile_host::choose_continuation()
{
    continuation_.start_frame = in_.one_in(4) ? in_.number() : in_.below(16);
    continuation_.i_gop_position = in_.one_in(4) ? in_.number() : in_.below(3);
    continuation_.vbv_free = in_.one_in(2) ? in_.number() : 1000 * in_.byte();
    // Kept in a member so that the picture outlasts this function. That it exists also tells
    // asked_for_fragment that the stream continues another.
    host_planes& planes = reference_.emplace(choose_shape(settings_, in_));
    texture().paint(planes.blocks[0], planes.frame.stride[0], 0);
    continuation_.reference = planes.frame;
}

void hostile_host::put_frames()
{
    // One macroblock would allow 400 calls, cut to 150; 16 allow 25; 260 allow 1, raised to 4.
    const int limit = std::clamp(macroblock_budget / macroblocks_of(settings_), 4, max_calls);
    texture look;
    // Runs at least once, so an empty input still makes four calls: the first entry of the list
    // below is 4, and the limit is never lower.
    do {
        // Without a new draw the old look carries on, and calls_ keeps counting, so the motion
        // continues across recipes.
        if (in_.one_in(3))
            look = {in_.below(texture::kinds), in_.byte(), in_.below(32) - 16, in_.below(16) - 8};
        frame_recipe recipe(settings_, in_);
        const int end = std::min(calls_ + in_.one_of({4, 1, 1, 1, 2, 3, 7, 16}), limit);
        for (; calls_ < end; ++calls_)
            put_frame(recipe, look);
    } while (!in_.exhausted() && calls_ < limit && !in_.one_in(16));
}

void hostile_host::put_frame(frame_recipe& recipe, const texture& look)
{
    frame_extras extras = recipe.make_extras(lent_);
    const bool previewed = (extras.flags & PF_PREVIEW) && (extras.records.contains(PF_OUT_FRAME) ||
                                                           extras.records.contains(PF_OUT_FRAME2));
    const bool left_out = extras.records.contains(PF_OPTIONAL) && recipe.null_data;

    // Not always, since asking has B pictures reconstructed that otherwise are not.
    received_frame* received = nullptr;
    if (!extras.records.contains(PF_OUT_FRAME2) && !(extras.flags & PF_PREVIEW) &&
        settings_.chroma_format != TVX_CHROMA_444 && calls_ % 5 != 4) {
        // A deque, since growing it at the end leaves the earlier elements in place; queued_ and
        // the records handed to the library point at them.
        received = &received_.emplace_back(align_up(settings_.horizontal_size, 4),
                                           align_up(settings_.vertical_size, 4),
                                           static_cast<chroma>(settings_.chroma_format));
        extras.records[PF_OUT_FRAME2] = static_cast<host_frame*>(received);
    }

    raw_picture_rec raw{};
    if (!shared_.compressed.empty() && !recipe.fresh) {
        // Wraps around when there are more calls than pictures: with 10 pictures, call 12 hands in
        // picture 2.
        const coded_frame& frame = shared_.compressed[calls_ % shared_.compressed.size()];
        raw = {recipe.raw_flags, 0, frame.bytes.data(), static_cast<int32_t>(frame.bytes.size()),
               0};
        extras.records[PF_RAW_PICTURE] = &raw;
        // Once set, this stays for the rest of the run: a single stored picture is enough to leave
        // the stream unjudged.
        unseen_input_ |= (raw.flags & TVX_RAW_STORED) != 0;
    }

    const int result = call_with_picture(recipe, look, extras);
    require(result == TVX_OK || said_why(), "a failed frame call says why");
    // A null entry counts as well: it keeps queued_ in step with the pictures of the stream, and
    // judge leaves that picture uncompared. Previewed and left-out frames are not expected in the
    // stream.
    if (result == TVX_OK && !previewed && !left_out)
        queued_.push_back(received);
    lent_.collect();
}

int hostile_host::call_with_picture(const frame_recipe& recipe, const texture& look,
                                    frame_extras& extras)
{
    // A picture that is handed in is one block, and only a packed one can be bottom-up.
    const host_planes planes(recipe.shape);
    // The planes only supply the layout; the painted bytes go into one block of their total size.
    size_t size = 0;
    for (const std::vector<uint8_t>& block : planes.blocks)
        size += block.size();
    const bool planar = planes.blocks.size() > 1;
    const int stride = planar ? std::abs(planes.frame.stride[0]) : planes.frame.stride[0];
    std::vector<uint8_t> pixels(size);
    look.paint(pixels, stride, calls_);

    // The address of the top row. Bottom-up rows lie in reverse, so with a stride of -16 and 64
    // bytes it is 64 - 16 = 48 bytes in.
    const uint8_t* const top = stride < 0 ? &pixels.back() + 1 + stride : pixels.data();
    const std::vector<void*> records = extras.arrange();
    return tarvexVideoPutFrame(instance_, recipe.null_data ? nullptr : top, stride,
                               recipe.shape.width, recipe.shape.height, recipe.shape.fourcc,
                               extras.flags, records.data());
}

void hostile_host::finish()
{
    // One run in 16 is never finished: it aborts, or goes straight to the release. complete_ stays
    // false, so stream is empty and judge does nothing.
    if (in_.one_in(16)) {
        if (in_.one_in(2))
            require(tarvexVideoDone(instance_, 1) == TVX_OK, "an abort succeeds");
        return;
    }
    complete_ = tarvexVideoDone(instance_, 0) == TVX_OK;
    require(complete_ || said_why(), "a failed end says why");
}

void hostile_host::check_accounts()
{
    require(lent_.returned_twice() == 0, "no record comes back twice");
    require(shared_.store.all_closed(), "the store's files are closed");
    // The checks above hold even after a failed start; those below are dropped when the settings
    // skip frames.
    if (settings_.frame_skip_interval > 0)
        return;

    require(lent_.never_returned() == 0, "every record comes back");
    // received_ also has the frames of calls that failed, and those must come back too.
    for (const received_frame& frame : received_)
        require(frame.flags & TVX_RECORD_RETURNED, "every reconstruction comes back");
    if (complete_) {
        require(stream_.records<bs_picture_info>(BS_INFO_PICTURE).size() == queued_.size(),
                "every frame that was taken is in the stream");
    }
}

bool hostile_host::asked_for_fragment() const
{
    // front needs at least one picture, so judge calls this only after its other tests have
    // passed.
    const coded_frame first = split_into_frames(stream()).front();
    const bool continued = reference_.has_value();
    // A start code is 0, 0, 1 and a value, so the fourth byte tells what the stream opens with.
    const bool headless =
        !settings_.write_sequence_header && first.bytes[3] != (BS_INFO_SEQUENCE_HEADER & 0xff);
    const bool cut_from_open_gop = !shared_.compressed.empty() && !starts_closed_gop(first);
    return continued || headless || cut_from_open_gop;
}

void hostile_host::judge() const
{
    const bool has_pictures = !stream_.records<bs_picture_info>(BS_INFO_PICTURE).empty();
    const bool warned = log_.contains("Not every decoder");
    if (!complete_ || !has_pictures || warned || unseen_input_ || asked_for_fragment())
        return;

    clip reconstruction;
    for (const received_frame* frame : queued_) {
        // A picture that was not asked for or not written becomes an empty one, which holds its
        // place but is not compared.
        const bool written = frame && (frame->flags & TVX_RECORD_WRITTEN);
        reconstruction.push_back(written ? frame->contents() : picture{});
    }
    // An empty list tells judge_stream that there is nothing to count or compare, so only the
    // decoding itself is checked.
    if (settings_.frame_skip_interval > 0)
        reconstruction.clear();
    judge_stream(settings_, stream(), reconstruction);
}

bool hostile_host::said_why() const
{
    return !log_.errors().empty() || log_.contains("Abort.");
}

} // namespace tarvex::test

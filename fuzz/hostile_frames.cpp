/*
 * Turns the fuzzer's decisions into picture bytes, picture shapes and the records that go with a
 * frame call. Building a frame_recipe draws up to three oddities and stores them in its members;
 * make_extras then lists what was stored as flags and record pointers, anew for each call that
 * shares the recipe. Some of those pointers lead into the recipe itself, so it has to outlive the
 * calls made with it, while frames and user data come from the lender.
 */
#include "hostile_frames.h"

#include "core/numeric.h"

namespace tarvex::test {
namespace {

// Uninstrumented, or most of the time would go here.
[[clang::no_sanitize("address", "undefined", "coverage")]] void
paint_bytes(uint8_t* bytes, int count, int stride, texture look, int frame)
{
    // The stride divides here, so it must not be 0 unless there are no bytes. Backward motion can
    // make the sums negative, which merely wraps in the unsigned x and y.
    for (int i = 0; i < count; ++i) {
        const uint32_t x = i % stride + frame * look.speed_x;
        const uint32_t y = i / stride + frame * look.speed_y;
        uint32_t value = look.seed;
        if (look.style == texture::waves) {
            const uint32_t phase = (x * 5 + y * 3 + x * y / 16) % 256;
            // A triangle wave: it climbs from 0 to 127 and falls back to 0, so a seed of 255 gives
            // 127 + 0 up to 127 + 127 = 254, which still fits the byte.
            value = value / 2 + (phase < 128 ? phase : 255 - phase);
        } else if (look.style == texture::stripes) {
            // % binds tighter than >>, so the seed holds two shifts from 0 to 4. Seed 7 gives 7 %
            // 5 = 2 and 7 / 5 % 5 = 1: cells four bytes wide and two rows high that alternate
            // between 0 and 255.
            value = ((x >> value % 5) + (y >> value / 5 % 5)) % 2 * 255;
        } else if (look.style != texture::flat) {
            // Noise counts on through the bytes of successive frames and ignores the motion;
            // blocks give each cell of 4 by 4 bytes one number, which moves along with x and y.
            // The multiplications then scatter neighbouring numbers, and the last shift keeps the
            // top eight bits.
            value += look.style == texture::noise ? i + frame * count : x / 4 + y / 4 * 999;
            value *= 2654435761u;
            value = (value ^ value >> 15) * 2246822519u >> 24;
        }
        bytes[i] = static_cast<uint8_t>(value);
    }
}

vbv_target_rec choose_vbv_target(choices& in)
{
    return {0, in.one_in(2) ? in.number() : 2000 * in.byte(), in.number()};
}

// The verdict that the hook is to give travels in its user words.
analysis_hook choose_analysis_hook(choices& in)
{
    analysis_hook hook{};
    hook.preset_flags = in.below(4);
    hook.user_word[0] = in.number();
    hook.user_word[1] = in.one_in(4) ? in.number() : in.byte();
    if (!in.one_in(4)) {
        // Captures nothing, so that it converts to a plain function pointer. The second word
        // serves twice: 255 gives forced_flags 255 and tm_flags 255 >> 5 = 7.
        hook.callback = [](analysis_hook* verdict) {
            verdict->tm_class = verdict->user_word[0];
            verdict->forced_flags = verdict->user_word[1];
            verdict->tm_flags = verdict->user_word[1] >> 5;
        };
    }
    return hook;
}

rate_change_rec choose_rate_change(choices& in)
{
    const auto rate = [&] { return in.one_in(4) ? in.number() : trunc_to(in.rate()); };
    // Braces evaluate from left to right, so the three draws take their input in a fixed order.
    return {rate(), rate(), in.one_in(2) ? rate() : 0};
}

} // namespace

void texture::paint(std::span<uint8_t> bytes, int stride, int frame) const
{
    // A bottom-up picture has a negative stride; its rows are still painted from the start of the
    // buffer.
    paint_bytes(bytes.data(), static_cast<int>(bytes.size()), std::abs(stride), *this, frame);
}

host_shape choose_shape(const mpeg_v_settings& settings, choices& in)
{
    // Shifts a size by -20 to 19, so a side of 16 becomes -4 to 35 and can be zero or negative.
    const auto near = [&](int size) { return in.one_in(2) ? size + in.below(40) - 20 : size; };
    return {near(settings.horizontal_size), near(settings.vertical_size),
            in.one_of<uint32_t>({TVX_FOURCC_I420, TVX_FOURCC_YV12, TVX_FOURCC_YV16, TVX_FOURCC_BGRA,
                                 TVX_FOURCC_BGR4, TVX_FOURCC_R32C, TVX_FOURCC_BGR3, TVX_FOURCC_R24C,
                                 TVX_FOURCC_R565, TVX_FOURCC_R555, TVX_FOURCC_VUYA, TVX_FOURCC_YUY2,
                                 TVX_FOURCC_YUYV, TVX_FOURCC_YUYV_UNCLAMPED, TVX_FOURCC_UYVY,
                                 TVX_FOURCC_UYVY_UNCLAMPED, TVX_FOURCC_ARGB, 0}),
            in.one_in(4)};
}

std::vector<uint8_t> choose_user_data(choices& in)
{
    std::vector<uint8_t> bytes(in.one_in(16) ? 160 * in.byte() : 0, 'u');
    // The repeated 0 and 1 raise the odds of 0, 0, 1, the prefix of a start code; with 0xb2 or
    // 0xb3 behind it, that reads as user data or a sequence header.
    for (int count = in.below(10); count > 0; --count)
        bytes.push_back(in.one_of<uint8_t>({0, 0, 0, 1, 1, 0xb2, 0xb3, 'x'}));
    return bytes;
}

frame_recipe::frame_recipe(const mpeg_v_settings& settings, choices& in)
    : shape{settings.horizontal_size, settings.vertical_size}
{
    // The first entry is 0, so a used-up input gives a recipe without oddities. The same oddity
    // may come twice: flags then add up, while a shape or record is replaced.
    for (int count = in.one_of({0, 0, 0, 1, 1, 1, 2, 3}); count > 0; --count)
        add_oddity(settings, in);
}

void frame_recipe::add_oddity(const mpeg_v_settings& settings, choices& in)
{
    enum oddity {
        skip_request,
        any_request,
        no_picture,
        any_flags,
        other_shape,
        no_data,
        not_compressed,
        raw_options,
        source_copy,
        reconstruction,
        user_data,
        vbv_target,
        vbv_reserve,
        optional,
        analysis,
        report,
        tag,
        rate_change,
        oddities
    };
    switch (in.below(oddities)) {
    case skip_request:
        // From 1 to PF_SKIP_ALL, so at least one bit gets set.
        flags_ |= 1 + in.below(PF_SKIP_ALL);
        break;
    case any_request:
        flags_ |= in.below(PF_REQUEST_MASK + 1);
        break;
    case no_picture:
        flags_ |= PF_NO_PICTURE;
        break;
    case any_flags:
        flags_ |= in.bits(2) & 0xcff0;
        break;
    case other_shape:
        shape = choose_shape(settings, in);
        break;
    case no_data:
        // Assigned, not added: a later draw here or under `optional` can take the null pointer
        // back.
        null_data = in.one_in(2);
        break;
    case not_compressed:
        fresh = true;
        break;
    case raw_options:
        raw_flags |= in.one_of({TVX_RAW_DECODE, TVX_RAW_CLOSED_GOP, TVX_RAW_STORED});
        break;
    case source_copy:
        source_copy_ = choose_shape(settings, in);
        flags_ |= in.one_in(3) ? PF_PREVIEW : 0;
        break;
    case reconstruction:
        reconstruction_ = choose_shape(settings, in);
        break;
    case user_data:
        user_data_ = choose_user_data(in);
        with_release_ = in.one_in(2);
        break;
    case vbv_target:
        vbv_target_ = choose_vbv_target(in);
        break;
    case vbv_reserve:
        vbv_reserve_ = choose_vbv_target(in);
        break;
    case optional:
        optional_.emplace();
        null_data = in.one_in(2);
        break;
    case analysis:
        analysis_ = choose_analysis_hook(in);
        break;
    case report:
        report_.emplace().callback = [](picture_report*) {};
        break;
    case tag:
        tag_.emplace().repeat = in.number();
        break;
    case rate_change:
        rates_ = choose_rate_change(in);
        break;
    }
}

frame_extras frame_recipe::make_extras(lent_records& lent)
{
    frame_extras extras{.flags = flags_, .records = {}};
    if (source_copy_)
        extras.records[PF_OUT_FRAME] = lent.frame(*source_copy_);
    if (reconstruction_)
        extras.records[PF_OUT_FRAME2] = lent.frame(*reconstruction_);
    if (user_data_)
        extras.records[PF_USER_DATA] = lent.user_data(*user_data_, with_release_);

    // Takes the optional by reference because the map keeps the address of its contents; a copy
    // would leave a dangling pointer. The calls of a run thus share one record, with whatever an
    // earlier call wrote into it.
    const auto add = [&](uint32_t flag, auto& record) {
        if (record)
            extras.records[flag] = &*record;
    };
    add(PF_VBV_TARGET, vbv_target_);
    add(PF_VBV_RESERVE, vbv_reserve_);
    add(PF_OPTIONAL, optional_);
    add(PF_ANALYSIS_HOOK, analysis_);
    add(PF_REPORT_HOOK, report_);
    add(PF_FRAME_TAG, tag_);
    add(PF_RATE_CHANGE, rates_);
    return extras;
}

} // namespace tarvex::test

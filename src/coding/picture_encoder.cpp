#include "coding/picture_encoder.h"

#include "coding/bit_budget.h"

#include <algorithm>

namespace tarvex {
namespace {

// In bytes, and asked of the output stream before a picture's header is written.
constexpr int picture_header_room = 256;
constexpr int initial_bytes_per_block = 128;
constexpr int first_redeciding_method = 2;

// Rounds down, so 1023 bytes are reported as 0, and caps what does not fit an int. It serves only
// the error messages.
int kbytes(int64_t bytes)
{
    return saturate<int>(bytes / 1024);
}

// MPEG-1 has no start code for a slice below row 174, so the last band that can have one takes
// all the rest.
int band_count(const sequence_params& seq)
{
    // Bands are dropped from the end while they start at or beyond the limit. One that starts
    // before it stays, even if it reaches past it. The loop relies on band 0 starting below the
    // limit.
    int count = seq.worker_count;
    while (!seq.mpeg2 && seq.band(count - 1).first_line >= max_plain_slice_height)
        --count;
    return count;
}

// The settings check admits a few sizes that no MPEG-2 stream can carry: one that needs a 15th bit,
// one whose low 12 bits are 0 (ISO/IEC 13818-2 forbids a size value of 0, and decoders show
// nothing), and interlaced pictures that round up to a 176th row while too short for the slice
// extension.
bool size_is_expressible(const sequence_params& seq)
{
    // MPEG-2 sends 12 bits of each size in the sequence header and 2 more in its extension, hence
    // 16383 at most. A width of 4096 fails the test for zero below, while 4095 and 4097 pass.
    constexpr int max_size = (1 << 14) - 1;
    constexpr int size_value_range = 1 << 12;
    // For example, 2790 lines make 175 rows when progressive but 176 when interlaced, where rows
    // come in pairs. The slice extension that could number row 176 exists only above 2800 lines.
    const bool rows_have_codes =
        !seq.mpeg2 || seq.mb_rows <= max_slice_rows || seq.vertical_size > max_plain_slice_height;
    const bool values_not_zero =
        seq.horizontal_size % size_value_range != 0 && seq.vertical_size % size_value_range != 0;
    return rows_have_codes && values_not_zero &&
           std::max(seq.horizontal_size, seq.vertical_size) <= max_size;
}

void put_picture_head(output_stream& out, const sequence_params& seq, const picture_job& job,
                      double vbv_delay)
{
    put_picture_hdr(out, seq, job.pic, vbv_delay);
    if (seq.has(TVX_FEATURE_TIME_CODE_DATA))
        put_time_code_data(out, seq, job.pic);
    // Taken after the time code data but before the scan information and the user data, so those
    // two lie behind the mark.
    out.marks.header_end = out.bits.byte_count();

    if (seq.video_type == TVX_TYPE_SVCD && job.pic.is(pic_type::i))
        put_scan_information(out);
    if (const user_data_rec* record = job.user_data) {
        if (record->data && record->length > 0)
            put_user_data(out, {record->data, static_cast<size_t>(record->length)});
        // Set whenever a record came with the picture, whether or not it had bytes to write.
        out.marks.header_flags |= TVX_HEADER_PICTURE_USER_DATA;
    }
}

// Streams are opened when the first picture needs them and kept for later ones. After a failure
// the bands already opened stay open, and another call tries only the rest.
bool make_band_streams(const picture_encoder& encoder)
{
    const sequence_params& seq = *encoder.seq;
    const auto count = static_cast<int>(encoder.bands.size());
    for (int index = 0; index < count; ++index) {
        slice_thread& band = encoder.bands[index];
        // A single band of 36 rows with 45 columns and 6 blocks per macroblock starts with 36 * 45
        // * 6 * 128 = 1244160 bytes.
        const int64_t size = int64_t{band.end_row - band.first_row} * seq.mb_columns *
                             seq.blocks_per_mb * initial_bytes_per_block;
        if (!band.stream.is_open() && !band.stream.init(size)) {
            encoder.host->err_printf("Critical error: Cannot allocate memory for encoding thread "
                                     "%d/%d (%d kbytes needed).",
                                     index + 1, count, kbytes(size));
            return false;
        }
    }
    return true;
}

// `coefficients` is not listed and so keeps its default; only fit_by_coefficients changes it.
coding_pass make_pass(const picture_encoder& encoder, const rate_control& rc,
                      const picture_job& job, pass_kind kind, bool reconstruct)
{
    return {.kind = kind,
            .seq = *encoder.seq,
            .kernels = *encoder.kernels,
            .rc = rc,
            .job = job,
            .saved_mbs = encoder.saved_mbs.span(),
            .intra_redecision = encoder.intra_redecision,
            .reconstruct = reconstruct};
}

void report_full_stream(const host_services& host, pass_kind kind)
{
    if (kind == pass_kind::modes_only)
        host.err_printf("Critical error: Cannot write skipped macroblock to internal memory.");
    else
        host.err_printf("Critical error: Cannot write macroblock to internal memory.");
}

// Divides the bands into runs of neighbours according to their row counts, one run for each job of
// the team. A result of {0, 2} and {2, 3} puts bands 0 and 1 in the first group and band 2 in the
// second. The groups are views into encoder.bands, so they must be formed again if that is
// allocated anew.
void group_bands(picture_encoder& encoder)
{
    const std::span<slice_thread> bands = encoder.bands.span();
    std::array<int, max_workers> rows{};
    for (size_t index = 0; index < bands.size(); ++index)
        rows[index] = bands[index].end_row - bands[index].first_row;
    std::array<band_group, max_workers> groups;
    encoder.group_count = group_bands(std::span(rows).first(bands.size()), groups);
    for (int index = 0; index < encoder.group_count; ++index) {
        const auto [first, end] = groups[index];
        encoder.groups[index] = bands.subspan(first, end - first);
    }
}

// The team's entry point; `argument` is one element of encoder.groups. A band's result goes into
// the band itself, so groups share no result to write to.
void code_band_group(void* argument)
{
    for (slice_thread& band : *static_cast<std::span<slice_thread>*>(argument))
        band.succeeded = encode_slices(*band.pass, band, band.first_row, band.end_row);
}

// The bands keep only a pointer to `pass`, which therefore has to live until the team has
// finished. The results are read right after run returns, so run must not return before all groups
// are done. One failed band fails the whole pass.
bool run_pass(picture_encoder& encoder, const coding_pass& pass)
{
    const std::span<slice_thread> bands = encoder.bands.span();
    for (slice_thread& band : bands)
        band.pass = &pass;

    if (!encoder.team->run(code_band_group, std::span(encoder.groups).first(encoder.group_count))) {
        encoder.host->err_printf("Critical error: Cannot start an encoding thread.");
        return false;
    }
    const bool succeeded = std::ranges::all_of(bands, &slice_thread::succeeded);
    if (!succeeded)
        report_full_stream(*encoder.host, pass.kind);
    return succeeded;
}

// Counts what the bands hold now, which is the outcome of the latest pass. Picture headers are not
// included.
int64_t slice_bytes(const picture_encoder& encoder)
{
    int64_t bytes = 0;
    for (const slice_thread& band : encoder.bands)
        bytes += std::ssize(band.stream.contents());
    return bytes;
}

// Every pass of a picture starts from the records that motion estimation left.
void copy_p_records(std::span<const mb_P_info> from, std::span<mb_P_info> to)
{
    // The smaller size decides, so an empty span on either side copies nothing. The same function
    // saves the records before the first pass and restores them before later ones.
    std::copy_n(from.data(), std::min(from.size(), to.size()), to.data());
}

// An I picture cannot be skipped: at the coarsest quantisers each block gives up its highest
// frequencies first, in proportion to the excess and at least one more each pass, until the
// picture fits. With its DC alone it is kept when that still helps the buffer, as after a dry
// spell; otherwise it gives up nothing for nothing and keeps what the coarsest quantisers give,
// and the buffer's check after it reports that.
bool fit_by_coefficients(picture_encoder& encoder, const rate_control& rc, const picture_job& job,
                         coding_pass& pass)
{
    while (pass.coefficients > 1) {
        // The lower bound of 1 keeps the division defined when the bands are empty.
        const auto share = static_cast<double>(rc.max_slice_bits) /
                           static_cast<double>(std::max<int64_t>(slice_bytes(encoder) * 8, 1));
        // From 64 coefficients, a budget of 300000 bits against 500000 used gives a share of 0.6
        // and leaves 38. A share of 0.9 is cut to 0.75 and leaves 48. The loop condition keeps the
        // upper bound at 1 or more, as std::clamp needs.
        pass.coefficients = std::clamp(trunc_to(pass.coefficients * std::min(share, 0.75)), 1,
                                       pass.coefficients - 1);
        copy_p_records(encoder.saved_p_mbs.span(), job.p_mbs);
        if (!run_pass(encoder, pass))
            return false;
        if (slice_bytes(encoder) * 8 <= rc.max_slice_bits)
            return true;
    }
    // Only the DC is left at this point, and the picture is measured against a different limit
    // from the one in the loop.
    if (slice_bytes(encoder) * 8 <= rc.useful_slice_bits)
        return true;
    pass.coefficients = all_coefficients;
    copy_p_records(encoder.saved_p_mbs.span(), job.p_mbs);
    // Success here means that the slices were coded, not that they fit.
    return run_pass(encoder, pass);
}

// Leaves the slices in the bands' streams.
bool code_within_budget(picture_encoder& encoder, const rate_control& rc, const picture_job& job)
{
    copy_p_records(job.p_mbs, encoder.saved_p_mbs.span());
    coding_pass pass = make_pass(encoder, rc, job, pass_kind::rate_controlled, job.pic.reconstruct);
    // The first pass uses the rate control's quantisers; each later one repeats the picture with
    // those that raise_quantisers has changed. The loop ends when the slices fit, a pass fails or
    // raise_quantisers returns false.
    do {
        if (!run_pass(encoder, pass))
            return false;
        // Later passes are requantised, so this keeps the size that the rate control's own choice
        // produced.
        if (pass.kind == pass_kind::rate_controlled)
            encoder.controlled_slice_bytes = slice_bytes(encoder);
        if (slice_bytes(encoder) * 8 <= rc.max_slice_bits)
            return true;
        pass.kind = pass_kind::requantised;
        // Restored before it is known whether another pass follows, so give_up_picture below also
        // starts from the saved records.
        copy_p_records(encoder.saved_p_mbs.span(), job.p_mbs);
    } while (
        raise_quantisers(pass.saved_mbs, job.mbs, job.pic.q_scale_type, rc.bits_per_mb_target));
    // The bands still hold the last and coarsest pass. A picture that fits never gets here and
    // keeps the 0 that encode_picture has set.
    encoder.coarsest_slice_bytes = slice_bytes(encoder);

    if (job.pic.is(pic_type::i))
        return fit_by_coefficients(encoder, rc, job, pass);
    encoder.all_skipped = true;
    give_up_picture(*encoder.seq, job);
    // The temporary pass lives until run_pass returns, which is as long as the bands need it.
    return run_pass(encoder, make_pass(encoder, rc, job, pass_kind::modes_only, false));
}

void put_slices(output_stream& out, const slice_thread& band)
{
    // Must be computed before the data is appended: with 10000 bytes written and the band's last
    // slice at 4200, the mark is 14200. Each band overwrites the mark of the one before, so the
    // bottom band's remains.
    out.marks.last_slice = out.bits.byte_count() + band.last_slice_byte;
    out.bits.put_data(band.stream.contents());
}

// The whole picture is one band, and its reconstruction is its prediction.
bool encode_skipped_picture(const picture_encoder& encoder, output_stream& out,
                            const rate_control& rc, const picture_job& job)
{
    const host_services& host = *encoder.host;
    if (!out.bits.ensure_room(picture_header_room)) {
        host.err_printf("V008:Unable to write a skipped picture header to the output stream.");
        return false;
    }
    put_picture_hdr(out, *encoder.seq, job.pic, rc.vbv_delay_value);
    out.marks.header_end = out.bits.byte_count();
    if (!make_band_streams(encoder))
        return false;

    // Band 0 is given all rows whatever its own range is, and is coded directly, without the team
    // or the groups.
    slice_thread& band = encoder.bands[0];
    // A P picture is rebuilt even if the job does not ask for it, since later pictures can predict
    // from it.
    const coding_pass pass = make_pass(encoder, rc, job, pass_kind::modes_only,
                                       job.pic.is(pic_type::p) || job.pic.reconstruct);
    if (!encode_slices(pass, band, 0, encoder.seq->mb_rows)) {
        report_full_stream(host, pass.kind);
        return false;
    }
    put_slices(out, band);
    if (out.bits.failed())
        host.err_printf("V009:Unable to write skipped picture data to the output stream.");
    return !out.bits.failed();
}

} // namespace

bool set_up_picture_encoder(picture_encoder& encoder, const host_services& host,
                            const sequence_params& seq, const kernel_table& kernels,
                            band_team& team)
{
    // Only addresses are stored, so all four objects must outlive the encoder.
    encoder.host = &host;
    encoder.seq = &seq;
    encoder.kernels = &kernels;
    encoder.team = &team;

    if (!size_is_expressible(seq)) {
        host.err_printf("Critical error: MPEG-2 cannot express pictures of %dx%d.",
                        seq.horizontal_size, seq.vertical_size);
        return false;
    }
    const int count = band_count(seq);
    if (!encoder.bands.allocate(host.memory, count)) {
        host.err_printf("Critical error: Cannot allocate memory for the encoding threads.");
        return false;
    }
    for (int index = 0; index < count; ++index) {
        const line_band lines = seq.band(index);
        encoder.bands[index].first_row = lines.first_line / 16;
        encoder.bands[index].end_row = index == count - 1 ? seq.mb_rows : lines.end_line / 16;
    }
    group_bands(encoder);
    return true;
}

void enable_intra_redecision(picture_encoder& encoder, bool second_pass)
{
    // The mask leaves bits 1 to 5 of the method for the comparison. This reads encoder.seq, so it
    // has to follow the setup.
    encoder.intra_redecision = second_pass && (encoder.seq->search_method & 0x3e) >=
                                                  TVX_SEARCH_METHOD(first_redeciding_method, 0);
}

bool encode_picture(picture_encoder& encoder, output_stream& out, rate_control& rc,
                    const picture_job& job)
{
    // Cleared for each picture, since code_within_budget sets these two only when the quantisers
    // alone were not enough.
    encoder.all_skipped = false;
    encoder.coarsest_slice_bytes = 0;
    // This path sets up no rate control for the picture and leaves the slice counts in `rc` as
    // they were.
    if (job.pic.skipped()) {
        ++encoder.skipped_pictures;
        return encode_skipped_picture(encoder, out, rc, job);
    }

    if (!out.bits.ensure_room(picture_header_room)) {
        encoder.host->err_printf("V006:Unable to write a picture header to the output stream.");
        return false;
    }
    put_picture_head(out, *encoder.seq, job, rc.vbv_delay_value);
    // Comes after the headers so that the bit count passed in already includes them, and before
    // the first pass, which works with the state it prepares.
    rate_control_picture_setup(rc, job.pic, job.pictures.cur_pic.source, job.mbs,
                               {job.quant.intra_code_floor, job.quant.non_intra_code_floor},
                               out.bits.bit_count());
    if (!make_band_streams(encoder) || !code_within_budget(encoder, rc, job))
        return false;

    const int64_t bytes = slice_bytes(encoder);
    // If room is refused, no slices are written, and the failure is picked up from the writer's
    // state below.
    if (out.bits.ensure_room(bytes)) {
        for (const slice_thread& band : encoder.bands)
            put_slices(out, band);
    }
    if (out.bits.failed()) {
        encoder.host->err_printf(
            "Critical error: Cannot write picture data (%d kbytes) to the output stream.",
            kbytes(bytes));
        return false;
    }
    // Reached only when everything was written, so a failed picture leaves these three unchanged.
    // A coarsest count of 0 means that the picture fitted without a fallback.
    rc.pic_slice_bits = bytes * 8;
    rc.pic_controlled_slice_bits = encoder.controlled_slice_bytes * 8;
    rc.pic_coarsest_slice_bits = encoder.coarsest_slice_bytes * 8;
    return true;
}

} // namespace tarvex

// A host of the public interface, for tests that look at whole streams.
#pragma once

#include "support/clip.h"
#include "support/message_log.h"

#include <tarvex/video.h>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace tarvex::test {

// Keeps the bytes and the notifications. Each chunk is a heap block of exactly the chunk size, so
// that AddressSanitizer sees any overrun.
class output_stream : public bufstream {
public:
    struct notification {
        uint32_t id;
        size_t position; // in the stream
        std::vector<uint8_t> record;
    };

    explicit output_stream(uint32_t chunk_bytes = 65536);

    template <class Record>
    std::vector<Record> records(uint32_t id) const
    {
        std::vector<Record> found;
        for (const notification& note : notifications) {
            if (note.id == id && note.record.size() == sizeof(Record))
                std::memcpy(&found.emplace_back(), note.record.data(), sizeof(Record));
        }
        return found;
    }

    std::vector<uint8_t> bytes;
    std::vector<notification> notifications;
    size_t capacity = SIZE_MAX; // a commit that would pass it fails

private:
    std::vector<uint8_t> chunk_;
};

// A host_frame with planes of its own, in a layout that keeps every sample of `format`.
class received_frame : public host_frame {
public:
    received_frame(int luma_width, int luma_height, chroma format);
    received_frame(const received_frame&) = delete;
    received_frame& operator=(const received_frame&) = delete;

    picture contents() const;

private:
    picture planar_;
    std::vector<uint8_t> packed_;
};

// What goes with a picture into a frame call.
struct frame_extras {
    uint32_t flags = 0;                  // PF_ flags that take no record
    std::map<uint32_t, void*> records{}; // by their PF_ flag; the host puts them in order

    // The record array of the call. Adds the records' own flags to `flags`.
    std::vector<void*> arrange();
};

struct host_options {
    int processor_mode = TVX_CPU_DETECT;
    int frame_number_offset = 0;
    uint32_t init_options = 0;
    std::vector<void*> init_list{};
    uint32_t chunk_size = 65536;
    bool reconstruct = true; // ask for every reconstructed picture
    tvx_get_rc get_rc = message_log::get_rc;
    std::function<frame_extras(int frame)> extras{}; // used by `encode`
};

// One instance from tarvexVideoNew to tarvexVideoFree.
class encoder_host {
public:
    explicit encoder_host(const mpeg_v_settings& settings, host_options options = {});
    ~encoder_host();
    encoder_host(const encoder_host&) = delete;
    encoder_host& operator=(const encoder_host&) = delete;

    // An empty picture is handed in as a null data pointer.
    int put(const picture& source, frame_extras extras = {});
    int finish(bool abort = false);

    // After `finish`: what a decoder should show. A frame that was not written is left out.
    clip reconstruction() const;

    output_stream stream;
    encoder_context* instance = nullptr;
    int init_result = TVX_ERROR;

private:
    mpeg_v_settings settings_;
    host_options options_;
    std::deque<received_frame> received_;
};

struct encoded_stream {
    output_stream stream;
    clip reconstruction;
    int result = TVX_OK; // the first result of any call that was not TVX_OK

    const std::vector<uint8_t>& bytes() const { return stream.bytes; }
};

encoded_stream encode(const mpeg_v_settings& settings, const clip& source,
                      const host_options& options = {});

// A PAL preset, at another size when one is given.
mpeg_v_settings preset(int code, int width = 0, int height = 0);

// The changes that keep related fields consistent.
void make_progressive(mpeg_v_settings& settings);
void make_422(mpeg_v_settings& settings);
void add_pulldown(mpeg_v_settings& settings, int pulldown, bool progressive_sequence);
void set_gop(mpeg_v_settings& settings, int i_frame_distance, int p_frame_distance);
void set_constant_rate(mpeg_v_settings& settings, double bit_rate);
void set_variable_rate(mpeg_v_settings& settings, double average, double peak);
void set_constant_quantiser(mpeg_v_settings& settings, int code,
                            int rate_mode = TVX_RATE_CQT_STRICT);

} // namespace tarvex::test

// The library's own store for the data that one pass leaves to the next.
#pragma once

#include <tarvex/bufstream.h>

#include <array>
#include <cstdint>
#include <cstdio>

namespace tarvex {

// Serves the MD_ requests on the files "<prefix>.md0" to "<prefix>.md7". Its end closes them, and
// deletes them if that was asked for.
class multipass_store {
public:
    // The prefix must outlive the store.
    explicit multipass_store(const char* prefix = "vbrdata");
    ~multipass_store();
    multipass_store(const multipass_store&) = delete;
    multipass_store& operator=(const multipass_store&) = delete;

    // Only its `info` operation is set.
    bufstream* stream() { return &stream_; }

    void delete_on_finish() { delete_on_finish_ = true; }

private:
    using file_name = std::array<char, 2064>;

    static int32_t TVX_CALL info(bufstream* stream, uint32_t number, uint32_t id, void* record,
                                 uint32_t size);
    bool serve(uint32_t number, uint32_t id, void* record, uint32_t size);
    bool open(uint32_t number, const char* mode);
    bool close(uint32_t number); // false when what was written did not all reach the file
    file_name name_of(uint32_t number) const;

    bufstream stream_{};
    const char* prefix_;
    std::array<std::FILE*, 8> files_{};
    bool delete_on_finish_ = false;
};

} // namespace tarvex

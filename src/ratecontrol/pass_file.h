// The records that one pass leaves to the next, and their files in a multipass store.
#pragma once

#include "core/syntax.h"

#include <tarvex/bufstream.h>

#include <array>
#include <bit>
#include <cstdint>

namespace tarvex {

// One per picture, stored as it lies in memory.
struct pass_record {
    pic_type type = pic_type::none;
    int32_t closed_gop = 0;
    int32_t scene_class = 0;
    uint32_t scene_flags = 0;
    int32_t time_code_frame = 0;
    int32_t weight = 0;
    int32_t bits_per_mb = 0; // of the slices
    int32_t activity_root = 0;
    std::array<int32_t, 3> complexity_roots{};
    int32_t planned_bits = 0; // in the plan

    // Whether the encoder can have written it.
    bool plausible() const
    {
        const auto is_root = [](int32_t value) { return value >= 0 && value <= UINT16_MAX; };
        return type >= pic_type::i && type <= pic_type::b && (closed_gop == 0 || closed_gop == 1) &&
               weight >= 0 && bits_per_mb >= 0 && planned_bits >= 0 && is_root(activity_root) &&
               is_root(complexity_roots[0]) && is_root(complexity_roots[1]) &&
               is_root(complexity_roots[2]);
    }
};
static_assert(sizeof(pass_record) == 48 && std::endian::native == std::endian::little);

enum class pass_file_id : uint32_t {
    first_pass = 0, // in coding order
    plan = 1,       // in display order
};

// Names a file of a store; whoever opens it closes it.
class pass_file {
public:
    pass_file(bufstream& store, pass_file_id id) : store_(&store), id_(id) {}

    [[nodiscard]] bool open_read() const { return request(MD_OPEN_READ); }
    [[nodiscard]] bool open_write() const { return request(MD_OPEN_WRITE); }
    // Closing a file that was written may fail, as the store's buffers go out then.
    bool close() const { return request(MD_CLOSE); }

    [[nodiscard]] bool read(pass_record& record) const
    {
        record = {};
        return request(MD_READ, &record, sizeof record);
    }
    [[nodiscard]] bool write(pass_record record) const
    {
        return request(MD_WRITE, &record, sizeof record);
    }

    // The open file ends in the middle of a record. A store need not be able to tell.
    bool is_cut() const
    {
        uint32_t size = 0;
        return request(MD_SIZE, &size, sizeof size) && size % sizeof(pass_record) != 0;
    }

private:
    bool request(uint32_t what, void* record = nullptr, uint32_t size = 0) const
    {
        return store_->info(store_, static_cast<uint32_t>(id_), what, record, size) == 0;
    }

    bufstream* store_;
    pass_file_id id_;
};

} // namespace tarvex

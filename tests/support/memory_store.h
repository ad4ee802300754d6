// A host's multipass store, with its files in memory.
#pragma once

#include <tarvex/bufstream.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace tarvex::test {

class memory_store : public bufstream {
public:
    memory_store();

    bool all_closed() const { return position_.empty(); }

    std::map<uint32_t, std::vector<uint8_t>> files;
    size_t capacity = SIZE_MAX; // of each file

private:
    bool serve(uint32_t number, uint32_t id, uint8_t* record, uint32_t size);

    std::map<uint32_t, size_t> position_; // of the open files
};

} // namespace tarvex::test

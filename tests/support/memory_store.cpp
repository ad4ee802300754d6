/*
 * Keeps numbered files in memory and answers every request through the one `info` callback, with 0
 * for success and -1 for failure. Closing a file forgets its position but keeps its bytes, so a
 * later pass can read them.
 */
#include "support/memory_store.h"

#include <cstring>

namespace tarvex::test {

memory_store::memory_store() : bufstream{}
{
    info = [](bufstream* stream, uint32_t number, uint32_t id, void* record, uint32_t size) {
        auto& self = *static_cast<memory_store*>(stream);
        return self.serve(number, id, static_cast<uint8_t*>(record), size) ? 0 : -1;
    };
}

bool memory_store::serve(uint32_t number, uint32_t id, uint8_t* record, uint32_t size)
{
    if (id == MD_CLOSE) {
        position_.erase(number);
        return true;
    }
    // A file that is already open is not emptied; the second open then fails at emplace.
    if (id == MD_OPEN_WRITE && !position_.contains(number))
        files[number].clear();
    if (id == MD_OPEN_WRITE || id == MD_OPEN_READ)
        return files.contains(number) && position_.emplace(number, 0).second;
    if (!position_.contains(number))
        return false;

    std::vector<uint8_t>& file = files[number];
    if (id == MD_WRITE && file.size() + size <= capacity) {
        file.insert(file.end(), record, record + size);
    } else if (id == MD_READ && position_[number] + size <= file.size()) {
        // All or nothing: 4 bytes asked for at position 8 of 10 fail, and the position stays at 8.
        std::memcpy(record, &file[position_[number]], size);
        position_[number] += size;
    } else if (id == MD_SIZE) {
        const auto bytes = static_cast<uint32_t>(file.size());
        std::memcpy(record, &bytes, sizeof bytes);
    } else {
        return false;
    }
    return true;
}

} // namespace tarvex::test

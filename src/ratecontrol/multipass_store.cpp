/*
 * Answers a bufstream's multipass requests from eight numbered files. The static callback finds
 * the store through the stream's state pointer, serves the request and returns 0 or -1. A null
 * entry in the file table means closed, and opening, writing, reading and deleting all go by that.
 */
#include "ratecontrol/multipass_store.h"

#include <utility>

namespace tarvex {
namespace {

// A full disk shows at the record that meets it, and not only when the file is closed.
bool write_through(std::FILE* file, const void* record, uint32_t size)
{
    return std::fwrite(record, 1, size, file) == size && std::fflush(file) == 0;
}

bool tell_size(std::FILE* file, uint32_t& size)
{
    const long position = std::ftell(file);
    if (position < 0 || std::fseek(file, 0, SEEK_END) != 0)
        return false;
    // A failed ftell gives -1, which is refused after the old position is restored, so that
    // reading or writing can go on there.
    const long end = std::ftell(file);
    size = static_cast<uint32_t>(end);
    return std::fseek(file, position, SEEK_SET) == 0 && end >= 0;
}

} // namespace

multipass_store::multipass_store(const char* prefix) : prefix_(prefix)
{
    stream_.info = info;
    // The stream points back at this object, so a copy would be served by the wrong store.
    stream_.stream_state = this;
}

multipass_store::~multipass_store()
{
    for (uint32_t number = 0; number < files_.size(); ++number) {
        // Closed before it is removed, as some platforms refuse to delete an open file.
        close(number);
        if (delete_on_finish_)
            std::remove(name_of(number).data());
    }
}

int32_t TVX_CALL multipass_store::info(bufstream* stream, uint32_t number, uint32_t id,
                                       void* record, uint32_t size)
{
    auto& store = *static_cast<multipass_store*>(stream->stream_state);
    // The number is checked first because serve() indexes with it unchecked.
    return number < store.files_.size() && store.serve(number, id, record, size) ? 0 : -1;
}

bool multipass_store::serve(uint32_t number, uint32_t id, void* record, uint32_t size)
{
    std::FILE* file = files_[number];
    switch (id) {
    case MD_OPEN_WRITE:
        return open(number, "wb");
    case MD_OPEN_READ:
        return open(number, "rb");
    case MD_CLOSE:
        return close(number);
    case MD_WRITE:
        return file && record && write_through(file, record, size);
    case MD_READ:
        return file && record && std::fread(record, 1, size, file) == size;
    case MD_REWIND:
        return file && std::fseek(file, 0, SEEK_SET) == 0;
    case MD_DELETE:
        // An open file is refused. Deleting a closed one also marks all eight for deletion at the
        // end.
        if (file)
            return false;
        std::remove(name_of(number).data());
        [[fallthrough]];
    case MD_DELETE_ON_FINISH:
        delete_on_finish();
        return true;
    case MD_SIZE:
        return file && record && tell_size(file, *static_cast<uint32_t*>(record));
    default:
        return false;
    }
}

bool multipass_store::open(uint32_t number, const char* mode)
{
    // A second open would lose the first handle, so a written file must be closed before it is
    // read.
    if (files_[number])
        return false;
    files_[number] = std::fopen(name_of(number).data(), mode);
    return files_[number] != nullptr;
}

bool multipass_store::close(uint32_t number)
{
    // The entry is cleared even if fclose fails, so no handle is closed twice.
    std::FILE* const file = std::exchange(files_[number], nullptr);
    return !file || std::fclose(file) == 0;
}

multipass_store::file_name multipass_store::name_of(uint32_t number) const
{
    file_name name;
    std::snprintf(name.data(), name.size(), "%s.md%d", prefix_, static_cast<int>(number));
    return name;
}

} // namespace tarvex

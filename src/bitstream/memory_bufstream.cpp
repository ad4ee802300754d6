#include "bitstream/memory_bufstream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tarvex {

struct memory_bufstream::operations {
    static memory_bufstream& self(bufstream* stream)
    {
        return *static_cast<memory_bufstream*>(stream);
    }

    static int32_t TVX_CALL free_bytes(bufstream* stream)
    {
        return static_cast<int32_t>(self(stream).capacity_ - self(stream).used_);
    }

    static uint8_t* TVX_CALL get_write_ptr(bufstream* stream, uint32_t size)
    {
        memory_bufstream& s = self(stream);
        if (size > s.capacity_ || (size > s.capacity_ - s.used_ && !s.deliver()))
            return nullptr;
        return s.chunk_ + s.used_;
    }

    static uint32_t TVX_CALL commit(bufstream* stream, uint32_t size)
    {
        self(stream).used_ += size;
        return size;
    }

    static uint32_t TVX_CALL put_bytes(bufstream* stream, const uint8_t* source, uint32_t size)
    {
        uint8_t* to = get_write_ptr(stream, size);
        if (!to) {
            self(stream).rewind();
            return 0;
        }
        std::copy_n(source, size, to);
        return commit(stream, size);
    }

    static uint32_t TVX_CALL chunk_size(bufstream* stream) { return self(stream).capacity_; }

    static int32_t TVX_CALL info(bufstream* stream, uint32_t /*offset*/, uint32_t id, void* record,
                                 uint32_t size)
    {
        memory_bufstream& s = self(stream);
        if (id == BS_INFO_FLUSH && record && size == sizeof s.delivered_ && s.deliver())
            std::memcpy(record, &s.delivered_, size);
        return 0;
    }

    static void TVX_CALL finish(bufstream* stream, int32_t /*abort*/)
    {
        memory_bufstream& s = self(stream);
        s.deliver();
        std::free(s.chunk_);
        s.chunk_ = nullptr;
        s.capacity_ = s.used_ = 0;
    }

    static void TVX_CALL destroy(bufstream* stream) { finish(stream, 0); }
};

memory_bufstream::memory_bufstream() : bufstream{}
{
    free_bytes = operations::free_bytes;
    get_write_ptr = operations::get_write_ptr;
    commit = operations::commit;
    put_bytes = operations::put_bytes;
    chunk_size = operations::chunk_size;
    info = operations::info;
    finish = operations::finish;
    destroy = operations::destroy;
}

memory_bufstream::~memory_bufstream()
{
    destroy(this);
}

bool memory_bufstream::grow(uint64_t extra)
{
    if (extra > INT32_MAX - capacity_)
        return false;
    const auto capacity = static_cast<uint32_t>(capacity_ + extra);
    void* grown = std::realloc(chunk_, capacity);
    if (!grown)
        return false;
    chunk_ = static_cast<uint8_t*>(grown);
    capacity_ = capacity;
    return true;
}

// Empties the chunk into the target; false when there is no room for it there.
bool memory_bufstream::deliver()
{
    if (used_ > target_.size() - delivered_)
        return false;
    std::copy_n(chunk_, used_, target_.data() + delivered_);
    delivered_ += used_;
    used_ = 0;
    return true;
}

} // namespace tarvex

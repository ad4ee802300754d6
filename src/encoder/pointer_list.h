// The arrays in which the host passes one pointer for each flag that is set.
#pragma once

#include <cstdint>

namespace tarvex {

class pointer_list {
public:
    pointer_list(void* const* pointers, uint32_t flags) : next_(pointers), flags_(flags) {}

    // The next pointer if any of these flags is set, else null. A null array is all null pointers.
    template <class Record>
    Record* take(uint32_t flag)
    {
        return next_ && (flags_ & flag) ? static_cast<Record*>(*next_++) : nullptr;
    }

private:
    void* const* next_;
    uint32_t flags_;
};

} // namespace tarvex

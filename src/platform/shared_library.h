// A library loaded at run time.
#pragma once

namespace tarvex {

// Loaded for the life of the object. The system's own search path applies.
class shared_library {
public:
    explicit shared_library(const char* file_name);
    ~shared_library();
    shared_library(const shared_library&) = delete;
    shared_library& operator=(const shared_library&) = delete;

    // Null when the library did not load or has no such entry.
    template <class Function>
    Function find(const char* name) const
    {
        return handle_ ? reinterpret_cast<Function>(find_entry(name)) : nullptr;
    }

private:
    using entry = void (*)();
    entry find_entry(const char* name) const;

    void* handle_;
};

} // namespace tarvex

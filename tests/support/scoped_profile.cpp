#include "support/scoped_profile.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#endif

namespace tarvex::test {
namespace {

std::string current_folder;

std::string file_in(const std::string& folder)
{
    return folder + "/tarvex/profile.ini";
}

#ifdef _WIN32

UINT WINAPI private_profile_int(LPCSTR section, LPCSTR key, INT fallback)
{
    return GetPrivateProfileIntA(section, key, fallback, file_in(current_folder).c_str());
}

DWORD WINAPI private_profile_string(LPCSTR section, LPCSTR key, LPCSTR fallback, LPSTR text,
                                    DWORD size)
{
    return GetPrivateProfileStringA(section, key, fallback, text, size,
                                    file_in(current_folder).c_str());
}

template <class Function>
void replace_import(HMODULE module, const char* name, Function* replacement)
{
    auto* const base = reinterpret_cast<char*>(module);
    const auto* headers = reinterpret_cast<IMAGE_NT_HEADERS*>(
        base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const auto* library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(
        base + headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress);
    for (; library->Name; ++library) {
        const auto* import = reinterpret_cast<DWORD*>(base + library->OriginalFirstThunk);
        auto* slot = reinterpret_cast<Function**>(base + library->FirstThunk);
        for (; *import; ++import, ++slot) {
            if (IMAGE_SNAP_BY_ORDINAL(*import) ||
                std::string_view(base + *import + offsetof(IMAGE_IMPORT_BY_NAME, Name)) != name)
                continue;
            DWORD protection = 0;
            VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
            *slot = replacement;
            VirtualProtect(slot, sizeof *slot, protection, &protection);
        }
    }
}

// All processes share the one win.ini, so this one's imports are pointed at another file.
void point_library_at(const std::string& /*folder*/)
{
    for (HMODULE module : {GetModuleHandleA(nullptr), GetModuleHandleA("tarvexvideo.dll")}) {
        if (module) {
            replace_import(module, "GetProfileIntA", private_profile_int);
            replace_import(module, "GetProfileStringA", private_profile_string);
        }
    }
}

#else

void point_library_at(const std::string& folder)
{
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
}

#endif

// No name is used twice by a process, because Wine caches a profile by its name.
std::string make_folder()
{
    static int count = 0;
    const std::string stem = "tarvex-profile-" + std::to_string(getpid()) + "-";
    std::filesystem::path folder;
    do {
        folder = std::filesystem::temp_directory_path() / (stem + std::to_string(count++));
    } while (!std::filesystem::create_directory(folder));
    std::filesystem::create_directory(folder / "tarvex");
    return folder.string();
}

} // namespace

scoped_profile::scoped_profile(std::initializer_list<key_value> keys)
    : folder_(make_folder()), outer_folder_(std::exchange(current_folder, folder_))
{
    std::string text = "[ZORVANE]\n";
    for (const auto& [key, value] : keys)
        text.append(key).append("=").append(value).append("\n");
    write(text);
    point_library_at(folder_);
}

scoped_profile::~scoped_profile()
{
    current_folder = outer_folder_;
    point_library_at(outer_folder_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void scoped_profile::write(std::string_view text) const
{
    std::ofstream(file_in(folder_), std::ios::binary) << text;
}

} // namespace tarvex::test

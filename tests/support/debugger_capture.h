// What the library writes to the debugger output.
#pragma once

#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tarvex::test {

template <class Action>
std::string debugger_output_of(Action action)
{
#ifdef _WIN32
    // OutputDebugStringA hands its text to a debugger as an exception.
    static std::string text;
    text.clear();
    void* const handler = AddVectoredExceptionHandler(1, [](EXCEPTION_POINTERS* raised) WINAPI {
        if (raised->ExceptionRecord->ExceptionCode == DBG_PRINTEXCEPTION_C)
            text += reinterpret_cast<const char*>(raised->ExceptionRecord->ExceptionInformation[1]);
        return LONG{EXCEPTION_CONTINUE_SEARCH};
    });
    action();
    RemoveVectoredExceptionHandler(handler);
    return text;
#else
    testing::internal::CaptureStderr();
    action();
    return testing::internal::GetCapturedStderr();
#endif
}

} // namespace tarvex::test

// The process's standard output, where a host may be writing its stream.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace tarvex::test {

// What reaches file descriptor 1 while `run` runs, whoever writes it and however.
inline std::string standard_output_of(const std::function<void()>& run)
{
    std::fflush(nullptr);
    testing::internal::CaptureStdout();
    run();
    std::fflush(nullptr);
    return testing::internal::GetCapturedStdout();
}

} // namespace tarvex::test

// The same cases run against Windows' own reader and the one for Linux, which must agree.
#include "platform/profile.h"

#include "support/scoped_profile.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tarvex {
namespace {

using test::scoped_profile;

TEST(profile, finds_a_key_in_its_own_section_only)
{
    // "Other=" and 1018 letters make 1024 characters, so a reader that cut the line there would
    // take its rest for a new line and return "tail" instead of "after".
    const std::string long_line = "Other=" + std::string(1018, 'x') + "Key=tail\n";
    // Section and key match in either case, blanks around a value go but those inside quotes stay,
    // and the first of two equal keys wins.
    const std::pair<std::string, const char*> cases[] = {
        {"", ""},
        {"[ZORVANE]\nKey=value", "value"},
        {" [zorvane] \r\n\tKEY = two words \r\n", "two words"},
        {"[ZORVANE]\nKey=\" quoted \"\n", " quoted "},
        {"[ZORVANE]\nKey=a=b\nKey=second\n", "a=b"},
        {"[ZORVANE]\n;Key=comment\nKeys=longer\nKe=shorter\n\nKey=right\n", "right"},
        {"Key=before\n[ZORVANE2]\nKey=other\n[ZORVANE]\n[next]\nKey=after\n", ""},
        {"[ZORVANE]\nKey=0123456789abcdefghij\n", "0123456789abcde"},
        {"[ZORVANE]\n" + long_line + "Key=after\n", "after"},
    };
    for (const auto& [text, value] : cases) {
        const scoped_profile profile{};
        profile.write(text);
        // Room for 15 characters and the terminating null, which is why the twenty-character value
        // comes back as "0123456789abcde".
        std::array<char, 16> storage{};
        EXPECT_EQ(profile_string("Key", storage), value) << text;
    }
}

TEST(profile, reads_the_number_that_a_value_starts_with)
{
    EXPECT_EQ(profile_int("Key"), 0);
    // A leading 0 does not mean octal, 0x does mean hexadecimal, and 4294967295 wraps to -1 in 32
    // bits.
    const std::pair<const char*, int32_t> cases[] = {
        {"", 0},     {"yes", 0},   {"42", 42},     {"-100", -100},     {"+7", 7},
        {"010", 10}, {"0x1f", 31}, {"4 ; why", 4}, {"4294967295", -1},
    };
    for (const auto& [value, number] : cases) {
        const scoped_profile profile{{"Key", value}};
        EXPECT_EQ(profile_int("Key"), number) << value;
    }
}

#ifndef _WIN32
TEST(profile, lies_under_the_home_folder_unless_a_configuration_folder_is_set)
{
    const scoped_profile profile{{"Key", "1"}};
    // The path takes its own copy of the variable's value, which is overwritten below.
    const std::filesystem::path home = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::create_directory(home / ".config");
    std::filesystem::rename(home / "tarvex", home / ".config/tarvex");
    setenv("HOME", home.c_str(), 1);
    // XDG_CONFIG_HOME still names the folder that the profile was moved out of, and there is no
    // second try under HOME.
    EXPECT_EQ(profile_int("Key"), 0);

    // An empty variable counts as unset, so the search goes to .config under HOME.
    setenv("XDG_CONFIG_HOME", "", 1);
    EXPECT_EQ(profile_int("Key"), 1);
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(profile_int("Key"), 1);
    unsetenv("HOME");
    EXPECT_EQ(profile_int("Key"), 0);
}
#endif

} // namespace
} // namespace tarvex

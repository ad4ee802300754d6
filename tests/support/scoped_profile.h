// A profile of the test's own.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace tarvex::test {

// While it lives, the library in this process reads these keys and no others. Other processes are
// not affected. Profiles may nest, but must not come or go while an instance's threads run.
//
//     const scoped_profile profile{{"MT_OFF", "1"}, {"CPUFeatures", "mmx"}};
class scoped_profile {
public:
    using key_value = std::pair<std::string_view, std::string_view>;

    scoped_profile(std::initializer_list<key_value> keys);
    ~scoped_profile();
    scoped_profile(const scoped_profile&) = delete;
    scoped_profile& operator=(const scoped_profile&) = delete;

    // Replaces the whole file, section lines included.
    void write(std::string_view text) const;

private:
    std::string folder_;
    std::string outer_folder_;
};

} // namespace tarvex::test

// A preset with a few changes, short enough to be a row of a table.
#pragma once

#include <tarvex/settings.h>

#include <iosfwd>
#include <string>

namespace tarvex::test {

enum tv_system { ntsc, pal };

struct variant {
    int video_type;
    tv_system system;

    // Words such as "level=4", applied in order. Besides the names of fields there are N, h, v and
    // display_extension; the members of `motion_data`, forward ones in entry 0 and backward ones in
    // entry 2; and M, progressive, film (a pulldown) and cbr, which keep related fields consistent.
    std::string changes{};

    mpeg_v_settings settings() const;
};

std::ostream& operator<<(std::ostream& out, const variant& v);

} // namespace tarvex::test

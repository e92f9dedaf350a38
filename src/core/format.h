// Short texts for byte counts, file sizes and durations. Never fail: an unusable input
// gives a fixed text.
#pragma once

#include <string>

#include "core/json_file.h"

namespace rewindo {

std::string human_bytes(const Json& value);  // storage figures; "?" when unusable
std::string human_size(const Json& value);   // tile sizes; "" when unusable
std::string human_dur(const Json& value);    // seconds as m:ss or h:mm:ss; "" when unusable
// A size as "3,2 MB": the units of human_size with a decimal comma, alike in every locale.
std::string human_size_comma(double bytes);
// A transfer speed in bytes per second as "3,2 MB/s": a decimal comma in every locale, the
// units of human_size; "0 B/s" when unusable.
std::string human_speed(double bytes_per_second);

}  // namespace rewindo

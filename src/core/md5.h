// MD5 of a byte string, for the names of cached thumbnails (not for anything secret).
#pragma once

#include <string>
#include <string_view>

namespace rewindo {

// The digest as 32 lower-case hexadecimal digits.
std::string md5_hex(std::string_view bytes);

}  // namespace rewindo

// Small text helpers shared by every subsystem.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rewindo {

std::string trim(std::string_view s);
// Drops every byte sequence that is not valid UTF-8.
std::string utf8_sanitize(std::string_view bytes);
// Whether the bytes are valid UTF-8 throughout (the state files and notifications hold only such
// text: a folder or file name that is not is refused or skipped).
bool is_valid_utf8(std::string_view bytes);
// The last line of a text (after trimming the whole text), or empty.
std::string last_line(std::string_view s);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
bool starts_with(std::string_view s, std::string_view prefix);
// The text on one line: line breaks, tabs and other control characters written as escapes
// ("\n", "\r", "\t", "\x1b").
std::string one_line(std::string_view s);
// A whole number as a user types it, in any locale: digits with an optional sign, and an
// optional decimal mark ("," or ".") followed by digits, rounded half away from zero; spaces
// around it are ignored. Anything else (empty text, exponents, letters, a second mark, a number
// beyond the range of long long) is no number.
std::optional<long long> read_whole_number(std::string_view text);
// The file name of a path: the part after the last slash.
std::string base_name(std::string_view path);

}  // namespace rewindo

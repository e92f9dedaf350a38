// A picture of the Wayland desktop, taken through the desktop's Screenshot portal without
// asking the user, and the portal's file moved to where the library keeps screenshots.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace rewindo {

// The local file a "file://" address names (its %-escapes decoded, "localhost" or no host);
// nothing for other schemes, other hosts and malformed addresses.
std::optional<std::filesystem::path> local_file_of_uri(std::string_view uri);

// Moves `from` to `to` without ever replacing a file there: renamed where both are on one file
// system, else copied and removed. Returns why it failed; empty when moved.
std::string move_without_overwriting(const std::filesystem::path& from,
                                     const std::filesystem::path& to);

// Asks the portal for a screenshot and moves its file to `file`; waits for the portal on this
// thread (at most `timeout`). Returns why no picture came; empty when `file` holds it.
std::string take_portal_screenshot(const std::filesystem::path& file,
                                   std::chrono::milliseconds timeout);

}  // namespace rewindo

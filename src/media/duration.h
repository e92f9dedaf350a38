// A video's length as ffprobe reads it from its last packets: from its first frame to the end of
// its last, whatever the file's own times start at, and with no stored duration too.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

namespace rewindo {

// ffprobe's compact listing of a video's last packets (see probe_video) as the video's length;
// absent when it lists no key frame. The same in every locale.
std::optional<double> parse_duration(std::string_view ffprobe_out);

// Runs ffprobe, ended after `timeout`: the video's length, absent when it reads none. Never on
// the main loop.
std::optional<double> read_duration(const std::filesystem::path& path,
                                    std::chrono::seconds timeout);

}  // namespace rewindo

// A file's length as ffprobe reads it from the container.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

namespace rewindo {

// ffprobe's duration line ("12.345000\n") as seconds; absent when it holds no time that
// parse_seconds reads (none below zero, nor endless). The same in every locale.
std::optional<double> parse_duration(std::string_view ffprobe_out);

// Runs ffprobe, ended after `timeout`: the length of the file's container, absent when it reads
// none. Never on the main loop.
std::optional<double> read_duration(const std::filesystem::path& path,
                                    std::chrono::seconds timeout);

}  // namespace rewindo

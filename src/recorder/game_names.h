// Recordings named after the game in front: "Replay_2026-01-31_20-15-00_Hollow_Knight.mp4". The
// recorder's own name stays first, so the library, the rules and the cloud layout still read
// the prefix and the date.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace rewindo {

// The longest game part of a name, in characters.
inline constexpr size_t GAME_TAG_MAX = 40;

// An application name (window class, else title) as part of a file name: letters (any
// script), digits, "-" and "_" kept, spaces turned into "_", everything else dropped, at most
// GAME_TAG_MAX characters, never a broken UTF-8 sequence; no "_" or "-" at either end. Empty
// when nothing is left.
std::string game_tag(std::string_view app);

// `file` renamed to "{stem}_{tag}{ext}" in its folder ("_2", "_3", … before the extension when
// taken; nothing is overwritten). Returns the new path, or `file` when the tag is empty or the
// rename fails.
std::filesystem::path rename_after_game(const std::filesystem::path& file, std::string_view app);

}  // namespace rewindo

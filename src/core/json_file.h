// Reading and writing the program's JSON state files.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace rewindo {

using Json = nlohmann::ordered_json;

// Two-space indentation, insertion order, every non-ASCII character as a \u escape
// (surrogate pairs beyond the BMP), no newline at the end.
std::string dump_json(const Json& value);

// Deeper nesting than any file of ours holds; copying or writing out a value nested far deeper
// would exhaust the stack.
inline constexpr size_t MAX_JSON_DEPTH = 64;

// The parsed text, or nothing when it is not JSON or nests arrays and objects deeper than
// MAX_JSON_DEPTH.
std::optional<Json> parse_json(std::string_view text);

// The parsed file, or nothing when it is missing, unreadable or refused by parse_json.
std::optional<Json> read_json_file(const std::filesystem::path& path);

// How hard a write insists on reaching the disk before the rename.
enum class Durability {
  Flushed,  // fsync first: survives a power loss (settings, written rarely)
  Renamed,  // rename only: never torn by a crash of the program; for files rewritten at every
            // step of a busy loop (the upload queue and ledger), where a flush per write costs
            // more than the work itself
};

// Replaces the file whole: a temporary file in the same folder, then a rename, so a crash
// never leaves a torn file. The new file keeps the old one's permission bits (a file that did
// not exist is the user's alone, 0600); through a symbolic link the link's target is replaced,
// not the link. Throws std::system_error on failure.
void write_file_atomic(const std::filesystem::path& path, const std::string& content,
                       Durability durability = Durability::Flushed);

// The whole file as bytes, or nothing when it cannot be read.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace rewindo

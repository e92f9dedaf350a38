// The settings: a key-value map with known keys and defaults, kept in config.json.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/json_file.h"

namespace rewindo {

// The recorder's Flatpak application id.
inline constexpr const char* APP_ID = "com.dec05eba.gpu_screen_recorder";

// The community chat's web address, a build setting.
inline constexpr const char* CHAT_URL = REWINDO_CHAT_URL;

// Every known key with its default, in the order in which they are written.
Json DEFAULTS();

// Codec id to display label, in the order the settings panel offers them.
inline constexpr std::pair<const char*, const char*> CODEC_LABEL[] = {{"h264", "H.264"},
                                                                      {"hevc", "H.265 (HEVC)"}};
// The label of a codec id, or the id itself when it is not offered.
std::string codec_label(const std::string& codec);

// One shared instance per process. Only the main thread changes it; workers read through
// the accessors, each of which copies under the lock.
class Config {
 public:
  explicit Config(Json values = DEFAULTS());
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  Json snapshot() const;
  Json get(const std::string& key) const;  // null when missing
  long long get_int(const std::string& key, long long fallback) const;
  bool get_bool(const std::string& key, bool fallback) const;
  std::string get_string(const std::string& key, const std::string& fallback = "") const;

  void set(const std::string& key, Json value);
  void replace(Json values);

 private:
  mutable std::mutex mutex_;
  Json values_;
};

// Reads the settings file over the defaults, tolerating anything broken (Part of the start).
Json load_cfg_values(const std::filesystem::path& file);
// Writes the whole map atomically; throws on failure.
void save_cfg_values(const Json& values, const std::filesystem::path& file);

// The same against the process-wide settings file.
Json load_cfg();
void save_cfg(const Config& cfg);

// Sets the changed keys and saves the settings. When the save fails the settings in memory return
// to what they were, which the file still holds, and the error goes on to the caller.
void save_change(Config& cfg, const Json& changes, const std::filesystem::path& file);

// Applying the settings panel: refuses a text that is not valid UTF-8 (a folder name the settings
// file could not hold), creates the library folders of the new values, then saves as
// `save_change` does. Nothing, or the error text naming the step that failed; after a failure
// the settings in memory are unchanged.
std::optional<std::string> apply_settings_change(Config& cfg, const Json& changes,
                                                 const std::filesystem::path& file);

// The library folders of one settings snapshot.
struct Dirs {
  std::filesystem::path base, clips, sessions, screenshots;
};
// Creates the three library subfolders and the thumbnail folder; returns the base folder.
// Throws std::filesystem::filesystem_error when a folder cannot be created.
std::filesystem::path ensure_dirs(const Config& cfg);
Dirs dirs(const Config& cfg);

}  // namespace rewindo

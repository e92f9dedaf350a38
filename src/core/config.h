// The settings: a key-value map with known keys and defaults, kept in config.json.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json_file.h"

namespace rewindo {

// The recorder's Flatpak application id.
inline constexpr const char* APP_ID = "com.dec05eba.gpu_screen_recorder";

// The community chat's web address, a build setting.
inline constexpr const char* CHAT_URL = REWINDO_CHAT_URL;

// How a key's default is written: numbers and switches as themselves, texts as text (a leading
// "~/" stands for the home folder), lists and maps as their empty kind.
template <typename T>
struct DefaultOf {
  using type = T;
};
template <>
struct DefaultOf<std::string> {
  using type = std::string_view;
};
template <>
struct DefaultOf<Json> {
  using type = Json::value_t;
};

// A known key, the type of its value and its default; a stored value of another type reads as
// the default.
template <typename T>
struct Key {
  std::string_view name;
  typename DefaultOf<T>::type fallback;
};

// Every known key with its default.
namespace keys {
inline constexpr Key<long long> BUFFER{"buffer", 30};
inline constexpr Key<long long> FPS{"fps", 60};
inline constexpr Key<std::string> CODEC{"codec", "h264"};
inline constexpr Key<long long> BITRATE_MBPS{"bitrate_mbps", 20};
inline constexpr Key<std::string> MONITOR{"monitor", ""};  // empty: the recorder's choice
inline constexpr Key<bool> AUDIO{"audio", true};
inline constexpr Key<bool> MIC{"mic", false};
// With both sources on, the microphone on a track of its own instead of mixed into the system's.
inline constexpr Key<bool> MIC_SEPARATE{"mic_separate", false};
inline constexpr Key<std::string> BASE_DIR{"base_dir", "~/Videos/Rewindo"};
inline constexpr Key<bool> AUTO_REPLAY{"auto_replay", true};
inline constexpr Key<bool> AUTO_SESSION{"auto_session", false};
// Clips and sessions saved with a full-screen application in front carry its name.
inline constexpr Key<bool> NAME_BY_GAME{"name_by_game", false};
inline constexpr Key<bool> CLOUD_ENABLED{"cloud_enabled", false};
// The one destination of older versions; it becomes the first destination when there is none.
inline constexpr Key<std::string> CLOUD_REMOTE{"cloud_remote", ""};
inline constexpr Key<bool> CLOUD_CLIPS{"cloud_clips", true};
inline constexpr Key<bool> CLOUD_SESSIONS{"cloud_sessions", true};
inline constexpr Key<bool> CLOUD_SCREENS{"cloud_screens", false};
inline constexpr Key<bool> CLOUD_DELETE{"cloud_delete", false};
// A new clip's share link on the clipboard once it reaches the first default destination.
inline constexpr Key<bool> CLOUD_COPY_LINK{"cloud_copy_link", false};
// No new upload starts while a full-screen application is in front.
inline constexpr Key<bool> CLOUD_PAUSE_IN_GAMES{"cloud_pause_in_games", false};
// Each copy's bandwidth limit in KiB/s; 0: none.
inline constexpr Key<long long> CLOUD_BWLIMIT_KBPS{"cloud_bwlimit_kbps", 0};
// The most the three library folders may hold, in GB (of 1024 MB); 0: no limit.
inline constexpr Key<long long> LIBRARY_LIMIT_GB{"library_limit_gb", 0};
inline constexpr Key<Json> TARGETS{"targets", Json::value_t::array};
inline constexpr Key<Json> RULES{"rules", Json::value_t::object};
// More clip keys: [{"key": "shift + F8", "seconds": 30}, ...].
inline constexpr Key<Json> EXTRA_HOTKEYS{"extra_hotkeys", Json::value_t::array};
}  // namespace keys

// A text default with its leading "~/" resolved against the home folder.
std::string resolved_default(std::string_view text);

// The key's default value.
template <typename T>
T default_value(Key<T> key) {
  if constexpr (std::is_same_v<T, std::string>)
    return resolved_default(key.fallback);
  else if constexpr (std::is_same_v<T, Json>)
    return Json(key.fallback);
  else
    return key.fallback;
}

// Every known key with its default, in the order in which the settings file holds them. Built
// once.
const Json& defaults();
// The values that the settings panel offers for the whole-number keys. A stored value outside
// them reads as the nearest limit, and a frame rate that is not offered as the default, so
// that the panel, the file and the recorder always have the same value.
struct NumberLimits {
  std::string_view key;
  long long low, high;
};
inline constexpr NumberLimits NUMBER_LIMITS[] = {{keys::BUFFER.name, 5, 600},
                                                 {keys::BITRATE_MBPS.name, 5, 80},
                                                 {keys::CLOUD_BWLIMIT_KBPS.name, 0, 1000000},
                                                 {keys::LIBRARY_LIMIT_GB.name, 0, 100000}};
inline constexpr long long FPS_CHOICES[] = {30, 60, 120, 144};
// The key's limits, or null for a key without any.
const NumberLimits* limits_of(Key<long long> key);
// A whole-number value of the key as the panel can show it.
long long offered_value(Key<long long> key, long long value);

// The library's subfolders under "base_dir": clips, sessions, screenshots.
inline constexpr const char* LIBRARY_FOLDERS[] = {"Clipes", "Sessoes", "Screenshots"};

// Codec id to display label, in the order the settings panel offers them.
inline constexpr std::pair<const char*, const char*> CODEC_LABEL[] = {{"h264", "H.264"},
                                                                      {"hevc", "H.265 (HEVC)"}};
// The label of a codec id, or the id itself when it is not offered.
std::string codec_label(const std::string& codec);

// One shared instance per process. Only the main thread changes it; workers read through
// the accessors, each of which copies under the lock.
// A JSON number as a whole number: a fraction cut toward zero, a number beyond the range taken
// as the range's end; absent for anything else.
std::optional<long long> stored_whole_number(const Json& v);

class Config {
 public:
  explicit Config(Json values = defaults());
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  Json snapshot() const;
  // The key's value, or its default when it is missing or of another type. A number is
  // read as an integer where one is expected, within the values the panel offers.
  template <typename T>
  T get(Key<T> key) const {
    std::optional<T> found = typed<T>(stored(key));
    T value = found ? std::move(*found) : default_value(key);
    if constexpr (std::is_same_v<T, long long>) value = offered_value(key, value);
    return value;
  }
  // The value as it is stored, of whatever type; null when the key is missing.
  template <typename T>
  Json stored(Key<T> key) const {
    return value_of(key.name);
  }

  template <typename T>
  void set(Key<T> key, std::type_identity_t<T> value) {
    store(key.name, Json(std::move(value)));
  }
  void replace(Json values);

 private:
  template <typename T>
  static std::optional<T> typed(const Json& v) {
    if constexpr (std::is_same_v<T, Json>) {
      return v.is_null() ? std::nullopt : std::optional<T>(v);
    } else if constexpr (std::is_same_v<T, long long>) {
      return stored_whole_number(v);
    } else if constexpr (std::is_same_v<T, bool>) {
      return v.is_boolean() ? std::optional<T>(v.get<bool>()) : std::nullopt;
    } else {
      return v.is_string() ? std::optional<T>(v.get<std::string>()) : std::nullopt;
    }
  }
  Json value_of(std::string_view name) const;
  void store(std::string_view name, Json value);

  mutable std::mutex mutex_;
  Json values_;
};

// A key in xbindkeys syntax that saves a clip of the last `seconds`.
struct ExtraHotkey {
  std::string key;
  long long seconds = 0;
  bool operator==(const ExtraHotkey&) const = default;
};
// The lengths an extra key may save: 1 s to the longest buffer.
inline constexpr long long EXTRA_SECONDS_LOW = 1;
inline constexpr long long EXTRA_SECONDS_HIGH = NUMBER_LIMITS[0].high;
// The stored extra keys: the well-formed rows (an object with a non-empty "key" text and whole
// "seconds" within the limits; 10.0 reads as 10), and each other entry as one line of JSON.
struct StoredHotkeys {
  std::vector<ExtraHotkey> rows;
  std::vector<std::string> left_out;
};
StoredHotkeys extra_hotkeys(const Config& cfg);
Json extra_hotkeys_json(const std::vector<ExtraHotkey>& rows);

// A cloud destination, as "targets" holds it: {"remote": "gdrive:Rewindo", "enabled": true,
// "default": false}.
struct Target {
  std::string remote;  // trimmed
  bool enabled = true;
  bool is_default = false;
  bool operator==(const Target&) const = default;
};
enum class TargetFlag { Enabled, Default };
// The stored destination when it is an object with a "remote" text that is not blank; a flag
// that is missing or not a switch reads as its default. Anything else is no destination.
std::optional<Target> target_of(const Json& stored);
Json target_json(const Target& target);
// Sets one flag of a stored destination (an object); the rest of it stays as written.
void write_target_flag(Json& stored, TargetFlag flag, bool value);

// A change to the settings: edits a copy of them, which then replaces them as a whole.
using SettingsEdit = std::function<void(Config&)>;

// Reads the settings file over the defaults, tolerating anything broken (Part of the start).
Json load_cfg_values(const std::filesystem::path& file);
// Writes the whole map atomically; throws on failure.
void save_cfg_values(const Json& values, const std::filesystem::path& file);

// The same against the process-wide settings file.
Json load_cfg();
void save_cfg(const Config& cfg);

// Makes the change and saves the settings. When the save fails the settings in memory return to
// what they were, which the file still holds, and the error goes on to the caller.
void save_change(Config& cfg, const SettingsEdit& edit, const std::filesystem::path& file);

// Applying the settings panel: refuses a text that is not valid UTF-8 (a folder name the settings
// file could not hold), creates the library folders of the new values, then saves as
// `save_change` does. Nothing, or the error text naming the step that failed; after a failure
// the settings in memory are unchanged.
std::optional<std::string> apply_settings_change(Config& cfg, const SettingsEdit& edit,
                                                 const std::filesystem::path& file);

// The library folders of one settings snapshot.
struct Dirs {
  std::filesystem::path base, clips, sessions, screenshots;
};
// Creates the three library subfolders and the thumbnail folder; returns the base folder.
// Throws std::filesystem::filesystem_error when a folder cannot be created.
std::filesystem::path ensure_dirs(const Config& cfg);
// The library folders under a base folder, without creating them.
Dirs library_dirs(const std::filesystem::path& base);
// The library folders of the settings, created when missing.
Dirs dirs(const Config& cfg);

}  // namespace rewindo

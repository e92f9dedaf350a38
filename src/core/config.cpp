/*
 * Keeps the settings as one JSON map: loading lays the file over a full set of defaults, readers
 * take copies under a lock, and saving writes the whole map back. A change is made on a detached
 * copy, swapped in and written to disk, and the previous map returns if the write throws. Numbers
 * outside the offered values stay in the map as stored and are corrected when read through `get`,
 * so the file can hold a value that its readers do not see. The library folders are derived from
 * the same map and created on demand.
 */
#include "core/config.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/paths.h"
#include "core/text.h"

namespace rewindo {

// Both characters of "~/" are cut, because appending a path that starts with a slash would discard
// the home folder. A lone "~" or "~name/x" is returned unchanged.
std::string resolved_default(std::string_view text) {
  if (text.substr(0, 2) != "~/") return std::string(text);
  return (paths().home / text.substr(2)).string();
}

std::optional<long long> stored_whole_number(const Json& v) {
  constexpr long long MOST = std::numeric_limits<long long>::max();
  constexpr long long LEAST = std::numeric_limits<long long>::min();
  // The unsigned case comes first because is_number_integer is also true for unsigned values, and
  // one above the signed maximum would wrap on conversion.
  if (v.is_number_unsigned()) return v.get<unsigned long long>() > MOST ? MOST : v.get<long long>();
  if (v.is_number_integer()) return v.get<long long>();
  if (!v.is_number_float() || std::isnan(v.get<double>())) return std::nullopt;
  // 2^63 is exact as a double; anything at or beyond it cannot be cast.
  const double d = v.get<double>();
  // Infinities pass the NaN check above and end here or on the next line as the range's ends.
  if (d >= 9223372036854775808.0) return MOST;
  if (d <= -9223372036854775808.0) return LEAST;
  return static_cast<long long>(d);
}

namespace {

// The known keys, in the order in which the settings file holds them.
template <typename F>
void for_each_key(F&& f) {
  using namespace keys;
  // A key left out of this list gets no entry in `defaults()`, and `load_cfg_values` would then
  // accept a stored value of any type for it.
  f(BUFFER), f(FPS), f(CODEC), f(BITRATE_MBPS), f(MONITOR), f(AUDIO), f(MIC), f(MIC_SEPARATE),
      f(BASE_DIR), f(AUTO_REPLAY), f(AUTO_SESSION), f(NAME_BY_GAME), f(LIBRARY_LIMIT_GB),
      f(CLOUD_ENABLED), f(CLOUD_REMOTE), f(CLOUD_CLIPS), f(CLOUD_SESSIONS), f(CLOUD_SCREENS),
      f(CLOUD_DELETE), f(CLOUD_COPY_LINK), f(CLOUD_PAUSE_IN_GAMES), f(CLOUD_BWLIMIT_KBPS),
      f(TARGETS), f(RULES), f(EXTRA_HOTKEYS);
}

template <typename T>
Json& at(Json& values, Key<T> key) {
  // Inserts a null entry when the key is absent, which is how `defaults()` fills its empty object.
  return values[std::string(key.name)];
}

}  // namespace

const Json& defaults() {
  static const Json table = [] {
    Json d = Json::object();
    for_each_key([&d](auto key) { at(d, key) = default_value(key); });
    return d;
  }();
  return table;
}

std::string codec_label(const std::string& codec) {
  for (const auto& [id, label] : CODEC_LABEL)
    if (codec == id) return label;
  return codec;
}

const NumberLimits* limits_of(Key<long long> key) {
  const auto found = std::ranges::find(NUMBER_LIMITS, key.name, &NumberLimits::key);
  return found == std::end(NUMBER_LIMITS) ? nullptr : found;
}

// A frame rate of 75 becomes the default 60 rather than its nearest choice, while a buffer of 3
// becomes 5 and one of 900 becomes 600. Keys without limits pass through.
long long offered_value(Key<long long> key, long long value) {
  if (key.name == keys::FPS.name)
    return std::ranges::find(FPS_CHOICES, value) != std::end(FPS_CHOICES)
               ? value
               : default_value(key);
  const NumberLimits* limits = limits_of(key);
  return limits ? std::clamp(value, limits->low, limits->high) : value;
}

Config::Config(Json values) : values_(std::move(values)) {}

Json Config::snapshot() const {
  std::lock_guard lock(mutex_);
  return values_;
}

Json Config::value_of(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto it = values_.find(std::string(name));
  // The null returned for a missing key fails every type test in `typed`, which leads `get` to the
  // default.
  return it == values_.end() ? Json() : *it;
}

void Config::store(std::string_view name, Json value) {
  std::lock_guard lock(mutex_);
  values_[std::string(name)] = std::move(value);
}

void Config::replace(Json values) {
  std::lock_guard lock(mutex_);
  values_ = std::move(values);
}

namespace {

// A whole number, written as such or with a zero fraction ("seconds": 10.0); the largest
// such doubles stay well inside long long.
bool is_whole(const Json& value) {
  if (value.is_number_integer()) return true;
  if (!value.is_number_float()) return false;
  const double number = value.get<double>();
  // The finite test keeps infinity out, since truncating it gives the same value back. 10.0 passes
  // and 10.5 does not.
  return std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 1e15;
}

std::optional<ExtraHotkey> extra_hotkey_of(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  const auto key = row.find("key");
  const auto seconds = row.find("seconds");
  if (key == row.end() || !key->is_string() || seconds == row.end() || !is_whole(*seconds))
    return std::nullopt;
  ExtraHotkey hotkey{trim(key->get<std::string>()), static_cast<long long>(seconds->get<double>())};
  // Both limits are inclusive, and the key was trimmed before this test, so a key of blanks counts
  // as empty.
  if (hotkey.key.empty() || hotkey.seconds < EXTRA_SECONDS_LOW ||
      hotkey.seconds > EXTRA_SECONDS_HIGH)
    return std::nullopt;
  return hotkey;
}

constexpr const char* TARGET_REMOTE = "remote";

const char* flag_key(TargetFlag flag) {
  return flag == TargetFlag::Enabled ? "enabled" : "default";
}

bool flag_or(const Json& stored, TargetFlag flag, bool fallback) {
  const auto it = stored.find(flag_key(flag));
  return it != stored.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

}  // namespace

StoredHotkeys extra_hotkeys(const Config& cfg) {
  StoredHotkeys stored;
  for (const Json& row : cfg.get(keys::EXTRA_HOTKEYS)) {
    // Rejected rows are dumped with invalid UTF-8 replaced, because the default error handler
    // throws and one bad row would then lose the whole result.
    if (auto hotkey = extra_hotkey_of(row))
      stored.rows.push_back(std::move(*hotkey));
    else
      stored.left_out.push_back(row.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  return stored;
}

Json extra_hotkeys_json(const std::vector<ExtraHotkey>& rows) {
  Json list = Json::array();
  for (const ExtraHotkey& row : rows) {
    Json entry = Json::object();
    entry["key"] = row.key;
    entry["seconds"] = row.seconds;
    list.push_back(std::move(entry));
  }
  return list;
}

std::optional<Target> target_of(const Json& stored) {
  if (!stored.is_object()) return std::nullopt;
  const auto remote = stored.find(TARGET_REMOTE);
  // A missing or non-text remote becomes the empty string, so the next line refuses it together
  // with a blank one.
  Target t{remote != stored.end() && remote->is_string() ? trim(remote->get<std::string>()) : ""};
  if (t.remote.empty()) return std::nullopt;
  t.enabled = flag_or(stored, TargetFlag::Enabled, t.enabled);
  t.is_default = flag_or(stored, TargetFlag::Default, t.is_default);
  return t;
}

Json target_json(const Target& target) {
  Json stored = Json::object();
  stored[TARGET_REMOTE] = target.remote;
  write_target_flag(stored, TargetFlag::Enabled, target.enabled);
  write_target_flag(stored, TargetFlag::Default, target.is_default);
  return stored;
}

void write_target_flag(Json& stored, TargetFlag flag, bool value) {
  stored[flag_key(flag)] = value;
}

namespace {

// A known key whose stored value has the wrong type reads as its default; any number is
// accepted where a number is expected.
bool same_kind(const Json& value, const Json& fallback) {
  // The JSON library gives 30, 30.0 and a parsed unsigned 30 different types, so comparing types
  // alone would reject valid numbers.
  if (fallback.is_number()) return value.is_number();
  return value.type() == fallback.type();
}

void migrate_cloud_remote(Json& cfg) {
  const Json& remote = at(cfg, keys::CLOUD_REMOTE);
  const std::string legacy = remote.is_string() ? trim(remote.get<std::string>()) : "";
  Json& targets = at(cfg, keys::TARGETS);
  // Existing destinations win over the old single remote. With an empty list, " gdrive:Rewindo "
  // becomes one trimmed destination, both enabled and default.
  if (!targets.empty() || legacy.empty()) return;
  targets = Json::array({target_json({legacy, true, true})});
}

}  // namespace

Json load_cfg_values(const std::filesystem::path& file) {
  // Starting from the defaults leaves every known key present, even when the file is missing or is
  // not an object.
  Json cfg = defaults();
  if (const auto stored = read_json_file(file); stored && stored->is_object()) {
    for (const auto& [key, value] : stored->items()) {
      const auto known = defaults().find(key);
      // Unknown keys are carried over and so survive the next save. A text "60" for the frame rate
      // falls back to the default, but a number 75 is kept here and only adjusted by `get`.
      cfg[key] = (known == defaults().end() || same_kind(value, *known)) ? value : *known;
    }
  }
  // Has to follow the overlay, since before it both keys still hold their empty defaults.
  migrate_cloud_remote(cfg);
  return cfg;
}

void save_cfg_values(const Json& values, const std::filesystem::path& file) {
  make_private_dir(file.parent_path());
  write_file_atomic(file, dump_json(values));
}

Json load_cfg() { return load_cfg_values(paths().cfg_file); }

void save_cfg(const Config& cfg) { save_cfg_values(cfg.snapshot(), paths().cfg_file); }

namespace {

// The settings after the change, made on a copy.
Json edited(const Config& cfg, const SettingsEdit& edit) {
  // Config cannot be copied, so a second one is built from a snapshot. An edit that throws leaves
  // `cfg` untouched.
  Config copy(cfg.snapshot());
  edit(copy);
  return copy.snapshot();
}

// Replaces the settings and saves them; when the save fails they return to `before`.
void save_values(Config& cfg, Json values, Json before, const std::filesystem::path& file) {
  // Other threads can already read the new values while the file is being written, and see the old
  // ones again if that fails.
  cfg.replace(std::move(values));
  try {
    save_cfg_values(cfg.snapshot(), file);
  } catch (...) {
    cfg.replace(std::move(before));
    throw;
  }
}

std::optional<std::string> invalid_text(const Json& values) {
  // Stops at the first bad text and sanitizes it for the message, which must itself be valid
  // UTF-8.
  for (const auto& [key, value] : values.items())
    if (value.is_string() && !is_valid_utf8(value.get_ref<const std::string&>()))
      return "nome inválido (não é UTF-8): " + utf8_sanitize(value.get_ref<const std::string&>());
  return std::nullopt;
}

}  // namespace

void save_change(Config& cfg, const SettingsEdit& edit, const std::filesystem::path& file) {
  // The edit works on a copy, so the snapshot holds the old settings whichever argument is
  // evaluated first.
  save_values(cfg, edited(cfg, edit), cfg.snapshot(), file);
}

std::optional<std::string> apply_settings_change(Config& cfg, const SettingsEdit& edit,
                                                 const std::filesystem::path& file) {
  Json after = edited(cfg, edit);
  if (auto error = invalid_text(after)) return error;
  try {
    // Gets a copy because `after` is still needed for the save. Folders made here remain if that
    // save fails.
    ensure_dirs(Config(after));
  } catch (const std::exception& e) {
    return std::string("falha ao criar as pastas: ") + e.what();
  }
  try {
    save_values(cfg, std::move(after), cfg.snapshot(), file);
  } catch (const std::exception& e) {
    return std::string("falha ao salvar configurações: ") + e.what();
  }
  return std::nullopt;
}

std::filesystem::path ensure_dirs(const Config& cfg) {
  const std::filesystem::path base = cfg.get(keys::BASE_DIR);
  // Folders that already exist are no error, so repeated calls are fine.
  for (const char* sub : LIBRARY_FOLDERS) std::filesystem::create_directories(base / sub);
  ensure_cache_dir();
  make_private_dir(paths().thumbs);
  return base;
}

Dirs library_dirs(const std::filesystem::path& base) {
  // The indexes follow the order of LIBRARY_FOLDERS: clips, sessions, screenshots. Reordering that
  // list would swap the folders.
  return {base, base / LIBRARY_FOLDERS[0], base / LIBRARY_FOLDERS[1], base / LIBRARY_FOLDERS[2]};
}

// Touches the disk on each call and can throw; `library_dirs` only computes the paths.
Dirs dirs(const Config& cfg) { return library_dirs(ensure_dirs(cfg)); }

}  // namespace rewindo

#include "core/config.h"

#include <algorithm>

#include "core/paths.h"
#include "core/text.h"

namespace rewindo {

Json DEFAULTS() {
  Json d = Json::object();
  d["buffer"] = 30;
  d["fps"] = 60;
  d["codec"] = "h264";
  d["bitrate_mbps"] = 20;
  d["monitor"] = "";
  d["audio"] = true;
  d["mic"] = false;
  d["base_dir"] = (paths().home / "Videos" / "Rewindo").string();
  d["auto_replay"] = true;
  d["auto_session"] = false;
  d["cloud_enabled"] = false;
  d["cloud_remote"] = "";
  d["cloud_clips"] = true;
  d["cloud_sessions"] = true;
  d["cloud_screens"] = false;
  d["cloud_delete"] = false;
  d["targets"] = Json::array();
  d["rules"] = Json::object();
  return d;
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

long long offered_value(Key<long long> key, long long value) {
  if (key.name == keys::FPS.name)
    return std::ranges::find(FPS_CHOICES, value) != std::end(FPS_CHOICES)
               ? value
               : DEFAULTS()[std::string(key.name)].get<long long>();
  const NumberLimits* limits = limits_of(key);
  return limits ? std::clamp(value, limits->low, limits->high) : value;
}

Config::Config(Json values) : values_(std::move(values)) {}

Json Config::snapshot() const {
  std::lock_guard lock(mutex_);
  return values_;
}

Json Config::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto it = values_.find(key);
  return it == values_.end() ? Json() : *it;
}

void Config::set(const std::string& key, Json value) {
  std::lock_guard lock(mutex_);
  values_[key] = std::move(value);
}

void Config::replace(Json values) {
  std::lock_guard lock(mutex_);
  values_ = std::move(values);
}

namespace {

// A known key whose stored value has the wrong type reads as its default; any number is
// accepted where a number is expected.
bool same_kind(const Json& value, const Json& fallback) {
  if (fallback.is_number()) return value.is_number();
  return value.type() == fallback.type();
}

void migrate_cloud_remote(Json& cfg) {
  const std::string legacy =
      cfg["cloud_remote"].is_string() ? trim(cfg["cloud_remote"].get<std::string>()) : "";
  if (!cfg["targets"].empty() || legacy.empty()) return;
  Json target = Json::object();
  target["remote"] = legacy;
  target["enabled"] = true;
  target["default"] = true;
  cfg["targets"] = Json::array({target});
}

}  // namespace

Json load_cfg_values(const std::filesystem::path& file) {
  Json cfg = DEFAULTS();
  const Json defaults = cfg;
  if (const auto stored = read_json_file(file); stored && stored->is_object()) {
    for (const auto& [key, value] : stored->items()) {
      const auto known = defaults.find(key);
      cfg[key] = (known == defaults.end() || same_kind(value, *known)) ? value : *known;
    }
  }
  migrate_cloud_remote(cfg);
  return cfg;
}

void save_cfg_values(const Json& values, const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  write_file_atomic(file, dump_json(values));
}

Json load_cfg() { return load_cfg_values(paths().cfg_file); }

void save_cfg(const Config& cfg) { save_cfg_values(cfg.snapshot(), paths().cfg_file); }

namespace {

Json merged(Json values, const Json& changes) {
  for (const auto& [key, value] : changes.items()) values[key] = value;
  return values;
}

}  // namespace

void save_change(Config& cfg, const Json& changes, const std::filesystem::path& file) {
  Json before = cfg.snapshot();
  cfg.replace(merged(before, changes));
  try {
    save_cfg_values(cfg.snapshot(), file);
  } catch (...) {
    cfg.replace(std::move(before));
    throw;
  }
}

std::optional<std::string> apply_settings_change(Config& cfg, const Json& changes,
                                                 const std::filesystem::path& file) {
  for (const auto& [key, value] : changes.items())
    if (value.is_string() && !is_valid_utf8(value.get_ref<const std::string&>()))
      return "nome inválido (não é UTF-8): " + utf8_sanitize(value.get_ref<const std::string&>());
  try {
    ensure_dirs(Config(merged(cfg.snapshot(), changes)));
  } catch (const std::exception& e) {
    return std::string("falha ao criar as pastas: ") + e.what();
  }
  try {
    save_change(cfg, changes, file);
  } catch (const std::exception& e) {
    return std::string("falha ao salvar configurações: ") + e.what();
  }
  return std::nullopt;
}

std::filesystem::path ensure_dirs(const Config& cfg) {
  const std::filesystem::path base = cfg.get(keys::BASE_DIR);
  for (const char* sub : LIBRARY_FOLDERS) std::filesystem::create_directories(base / sub);
  ensure_cache_dir();
  std::filesystem::create_directories(paths().thumbs);
  return base;
}

Dirs library_dirs(const std::filesystem::path& base) {
  return {base, base / LIBRARY_FOLDERS[0], base / LIBRARY_FOLDERS[1], base / LIBRARY_FOLDERS[2]};
}

Dirs dirs(const Config& cfg) { return library_dirs(ensure_dirs(cfg)); }

}  // namespace rewindo

#include "cloud/upload_ledger.h"

#include <sys/stat.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <unordered_map>

#include "core/text.h"

namespace rewindo {

std::string file_key(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) abs = path;
  fs::path resolved = fs::weakly_canonical(abs, ec);
  return (ec ? abs.lexically_normal() : resolved).string();
}

namespace {

struct FileStat {
  long long size;
  long long mtime;
};

std::optional<FileStat> examine(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStat{static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec)};
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// A JSON number as a whole number (truncated); anything else, or out of range, is the fallback.
long long whole(const Json* v, long long fallback) {
  if (!v) return fallback;
  if (v->is_number_unsigned()) {
    const auto u = v->get<unsigned long long>();
    return u <= static_cast<unsigned long long>(std::numeric_limits<long long>::max())
               ? static_cast<long long>(u)
               : fallback;
  }
  if (v->is_number_integer()) return v->get<long long>();
  if (v->is_number_float()) {
    const double d = std::trunc(v->get<double>());
    constexpr double limit = 9.2e18;
    return std::isfinite(d) && d > -limit && d < limit ? static_cast<long long>(d) : fallback;
  }
  return fallback;
}

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool stamp_matches(const Json& stamp, const FileStat& f) {
  if (!stamp.is_object() || stamp.empty()) return false;
  return whole(member(stamp, "size"), -1) == f.size && whole(member(stamp, "mtime"), -1) == f.mtime;
}

Json make_stamp(long long at, long long size, long long mtime) {
  Json s = Json::object();
  s["at"] = at;
  s["size"] = size;
  s["mtime"] = mtime;
  return s;
}

Json empty_entry() {
  Json e = Json::object();
  e["size"] = 0;
  e["mtime"] = 0;
  e["targets"] = Json::object();
  return e;
}

// An entry of the older flat form ("remote", "at", "size", "mtime") in today's form. Values of
// the wrong type count as missing.
Json migrate_flat(const Json& old) {
  Json e = empty_entry();
  const long long size = whole(member(old, "size"), 0), mtime = whole(member(old, "mtime"), 0);
  e["size"] = size;
  e["mtime"] = mtime;
  const Json* remote = member(old, "remote");
  const std::string r = remote && remote->is_string() ? trim(remote->get<std::string>()) : "";
  if (!r.empty()) e["targets"][r] = make_stamp(whole(member(old, "at"), 0), size, mtime);
  return e;
}

// Brings a stored ledger to today's form in place; true when anything was migrated or dropped.
bool migrate(Json& ledger) {
  std::vector<std::string> junk;
  bool changed = false;
  for (auto it = ledger.begin(); it != ledger.end(); ++it) {
    if (!it->is_object()) {
      junk.push_back(it.key());
    } else if (!it->contains("targets")) {
      *it = migrate_flat(*it);
      changed = true;
    }
  }
  for (const auto& key : junk) ledger.erase(key);
  return changed || !junk.empty();
}

// The file's text for the entries; absent when they cannot be stored.
std::optional<std::string> file_text(const Json& entries) {
  try {
    return dump_json(entries);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

struct UploadLedger::State {
  Json entries;
  std::unordered_map<std::string, const Json*> index;

  explicit State(Json e) : entries(std::move(e)) {
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) index[it.key()] = &it.value();
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  const Json* raw(const std::string& key) const {
    const auto it = index.find(key);
    return it == index.end() ? nullptr : it->second;
  }

  // The entry when usable: a non-empty object whose "targets" is an object.
  const Json* usable(const std::string& key) const {
    const Json* e = raw(key);
    if (!e || !e->is_object() || e->empty()) return nullptr;
    const Json* targets = member(*e, "targets");
    return targets && targets->is_object() ? e : nullptr;
  }

  const Json* stamp(const std::string& key, const std::string& remote) const {
    const Json* e = usable(key);
    return e ? member(e->at("targets"), remote.c_str()) : nullptr;
  }
};

UploadLedger::UploadLedger(fs::path file) : file_(std::move(file)) {
  auto stored = read_json_file(file_);
  Json entries = stored && stored->is_object() ? std::move(*stored) : Json::object();
  const bool changed = migrate(entries);
  state_ = std::make_shared<const State>(std::move(entries));
  if (!changed) return;
  if (const auto text = file_text(state_->entries)) write(*text);
}

std::shared_ptr<const UploadLedger::State> UploadLedger::current() const {
  std::lock_guard lock(snapshot_mutex_);
  return state_;
}

std::shared_ptr<const Json> UploadLedger::snapshot() const {
  auto s = current();
  return std::shared_ptr<const Json>(s, &s->entries);
}

void UploadLedger::write(const std::string& text) const {
  try {
    fs::create_directories(file_.parent_path());
    write_file_atomic(file_, text, Durability::Renamed);
  } catch (const std::exception&) {
    // The change stays in memory and reaches the file with the next successful write.
  }
}

std::optional<Json> UploadLedger::cloud_entry(const std::string& p) const {
  const Json* e = current()->usable(file_key(p));
  return e ? std::optional<Json>(*e) : std::nullopt;
}

std::vector<std::string> UploadLedger::uploaded_targets(const std::string& p) const {
  std::vector<std::string> out;
  const auto state = current();
  if (const Json* e = state->usable(file_key(p)))
    for (const auto& [remote, stamp] : e->at("targets").items()) out.push_back(remote);
  return out;
}

bool UploadLedger::is_cloud_only(const std::string& p) const {
  const auto state = current();
  const Json* e = state->usable(file_key(p));
  return e && !e->at("targets").empty() && !file_exists(p);
}

bool UploadLedger::is_in_target(const std::string& p, const std::string& remote) const {
  const auto state = current();
  const Json* stamp = state->stamp(file_key(p), remote);
  if (!stamp) return false;
  const auto f = examine(p);
  return f && stamp_matches(*stamp, *f);
}

bool UploadLedger::is_uploaded(const std::string& p) const {
  const auto f = examine(p);
  if (!f) return false;
  const auto state = current();
  const Json* e = state->usable(file_key(p));
  if (!e) return false;
  for (const auto& [remote, stamp] : e->at("targets").items())
    if (stamp_matches(stamp, *f)) return true;
  return false;
}

std::vector<std::string> UploadLedger::enabled_targets_missing(
    const std::string& p, const std::vector<std::string>& enabled) const {
  const auto state = current();
  const std::string key = file_key(p);
  const auto f = examine(p);
  std::vector<std::string> missing;
  for (const auto& remote : enabled) {
    const Json* stamp = state->stamp(key, remote);
    if (!f || !stamp || !stamp_matches(*stamp, *f)) missing.push_back(remote);
  }
  return missing;
}

void UploadLedger::update(const std::function<bool(Json&)>& change) {
  std::lock_guard lock(write_mutex_);
  Json next = current()->entries;
  if (!change(next)) return;
  // A change that the file could not hold (a name that is not UTF-8) is refused: kept in memory
  // it would make every later write fail.
  const auto text = file_text(next);
  if (!text) return;
  auto state = std::make_shared<const State>(std::move(next));
  {
    std::lock_guard guard(snapshot_mutex_);
    state_ = state;
  }
  write(*text);
}

void UploadLedger::mark_uploaded(const std::string& p, const std::string& remote) {
  const auto f = examine(p);
  if (!f) return;
  const std::string key = file_key(p);
  const long long now = static_cast<long long>(std::time(nullptr));
  update([&](Json& ledger) {
    Json entry = ledger.contains(key) && ledger[key].is_object() ? ledger[key] : empty_entry();
    if (!entry["targets"].is_object()) entry["targets"] = Json::object();
    entry["size"] = f->size;
    entry["mtime"] = f->mtime;
    entry["targets"][remote] = make_stamp(now, f->size, f->mtime);
    ledger[key] = std::move(entry);
    return true;
  });
}

void UploadLedger::drop_target(const std::string& p, const std::string& remote) {
  const std::string key = file_key(p);
  update([&](Json& ledger) {
    const auto it = ledger.find(key);
    if (it == ledger.end() || it->empty()) return false;
    Json* targets = it->is_object() && it->contains("targets") ? &(*it)["targets"] : nullptr;
    if (targets && targets->is_object()) targets->erase(remote);
    if (!targets || !targets->is_object() || targets->empty()) ledger.erase(key);
    return true;
  });
}

void UploadLedger::forget(const std::string& p) {
  const std::string key = file_key(p);
  update([&](Json& ledger) {
    ledger.erase(key);
    return true;
  });
}

}  // namespace rewindo

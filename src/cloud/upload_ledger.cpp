/*
 * Remembers which remotes received a recording and tells whether the local file is still the one
 * that was sent. Queries turn the path into a key, copy the entry out of the current State and,
 * where the answer depends on the local file, look at the disk at that moment. Changes pass
 * through update(), which edits a copy of the JSON, publishes it as a new State and then writes
 * the file. A published State is never modified, so a reader may keep one while newer ones replace
 * it.
 */
#include "cloud/upload_ledger.h"

#include <sys/stat.h>

#include <ctime>

namespace rewindo {

// Each step that fails falls back instead of throwing, so there is a key even for a file that is
// gone. The last fallback works on the text alone: "/v/a/../b.mp4" becomes "/v/b.mp4" without
// looking at the disk.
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

// Both values must be equal, not merely newer or larger: a stamp of 1000 bytes at second 500 no
// longer matches once the file is saved again at second 501.
bool stamp_matches(const Stamp& stamp, const FileStat& f) {
  return stamp.size == f.size && stamp.mtime == f.mtime;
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
  LedgerEntries decoded;  // read once per change

  // `decoded` reads the member, as `e` has already been moved from; this relies on `entries` being
  // declared first.
  explicit State(Json e) : entries(std::move(e)), decoded(entries) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  std::optional<LedgerEntry> entry(const std::string& key) const {
    const LedgerEntry* found = decoded.find(key);
    return found ? std::optional(*found) : std::nullopt;
  }
};

UploadLedger::UploadLedger(fs::path file) : file_(std::move(file)) {
  auto stored = read_json_file(file_);
  Json entries = stored && stored->is_object() ? std::move(*stored) : Json::object();
  const bool changed = migrate_ledger(entries);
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
  // The pointer refers to the JSON but shares ownership of the whole State, so it stays valid
  // after state_ has been replaced.
  return std::shared_ptr<const Json>(s, &s->entries);
}

std::shared_ptr<const LedgerEntries> UploadLedger::entries() const {
  auto s = current();
  return std::shared_ptr<const LedgerEntries>(s, &s->decoded);
}

void UploadLedger::write(const std::string& text) const {
  try {
    fs::create_directories(file_.parent_path());
    write_file_atomic(file_, text, Durability::Renamed);
  } catch (const std::exception&) {
    // The change stays in memory and reaches the file with the next successful write.
  }
}

std::optional<LedgerEntry> UploadLedger::cloud_entry(const std::string& p) const {
  // The State may be released at the end of this line, which is why entry() returns a copy and not
  // a pointer into it.
  return current()->entry(file_key(p));
}

std::vector<std::string> UploadLedger::uploaded_targets(const std::string& p) const {
  std::vector<std::string> out;
  if (const auto e = cloud_entry(p))
    for (const auto& [remote, stamp] : e->targets) out.push_back(remote);
  return out;
}

bool UploadLedger::is_cloud_only(const std::string& p) const {
  const auto e = cloud_entry(p);
  return e && !e->targets.empty() && !file_exists(p);
}

bool UploadLedger::is_in_target(const std::string& p, const std::string& remote) const {
  const auto e = cloud_entry(p);
  // Points into the local copy `e`, which must outlive it.
  const Stamp* stamp = e ? e->stamp(remote) : nullptr;
  if (!stamp) return false;
  const auto f = examine(p);
  return f && stamp_matches(*stamp, *f);
}

bool UploadLedger::is_uploaded(const std::string& p) const {
  // Without a local file the answer is false even when stamps exist; is_cloud_only covers that
  // case.
  const auto f = examine(p);
  if (!f) return false;
  const auto e = cloud_entry(p);
  if (!e) return false;
  for (const auto& [remote, stamp] : e->targets)
    if (stamp_matches(stamp, *f)) return true;
  return false;
}

std::vector<std::string> UploadLedger::enabled_targets_missing(
    const std::string& p, const std::vector<std::string>& enabled) const {
  const auto e = cloud_entry(p);
  const auto f = examine(p);
  std::vector<std::string> missing;
  for (const auto& remote : enabled) {
    const Stamp* stamp = e ? e->stamp(remote) : nullptr;
    // A file that cannot be examined makes every remote count as missing. The uploader deletes the
    // local file when this list is empty, so doubt has to end up in the list.
    if (!f || !stamp || !stamp_matches(*stamp, *f)) missing.push_back(remote);
  }
  return missing;
}

// Holds write_mutex_ to the end, file write included, so that an older text cannot overwrite a
// newer one. `change` must not call update() or a method that uses it, since the mutex is not
// recursive; queries are fine, as snapshot_mutex_ is free while it runs.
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
    // Only the pointer swap happens under this lock; the copying, decoding and writing stay
    // outside, so readers wait briefly at most.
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
    // Creates a null entry when the key is new; the two calls below fill it in.
    Json& stored = ledger[key];
    write_stamp(stored, remote, {now, f->size, f->mtime});
    write_uploaded_file(stored, f->size, f->mtime);
    return true;
  });
}

void UploadLedger::drop_target(const std::string& p, const std::string& remote) {
  const std::string key = file_key(p);
  // The result of erase_stamp decides whether the edited copy is published and written or thrown
  // away.
  update([&](Json& ledger) { return erase_stamp(ledger, key, remote); });
}

void UploadLedger::forget(const std::string& p) {
  const std::string key = file_key(p);
  update([&](Json& ledger) {
    ledger.erase(key);
    return true;
  });
}

}  // namespace rewindo

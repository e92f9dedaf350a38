#include "library/size_keeper.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/format.h"
#include "core/log.h"
#include "core/media_files.h"
#include "library/library.h"

namespace rewindo {

namespace {

struct Recording {
  std::string path;
  double written = 0;  // its modification time: the oldest go first
  double arrived = 0;  // the later of that and its status change (a download, a move)
  std::uintmax_t size = 0;
};

double seconds_of(const timespec& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The library's recordings with their sizes, oldest first; a file gone meanwhile is left out.
std::vector<Recording> recordings(const Dirs& folders) {
  std::vector<Recording> out;
  for (const MediaFile& file : library_media(folders)) {
    struct stat st {};
    if (::stat(file.path.c_str(), &st) != 0) continue;
    const double written = file.mtime.seconds();
    out.push_back({file.path, written, std::max(written, seconds_of(st.st_ctim)),
                   static_cast<std::uintmax_t>(st.st_size)});
  }
  std::stable_sort(out.begin(), out.end(), [](const Recording& a, const Recording& b) {
    return a.written < b.written;
  });
  return out;
}

double epoch_seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

bool remove_local(const Recording& r) {
  std::error_code ec;
  if (!fs::remove(r.path, ec)) {
    log("library limit: could not remove " + r.path + (ec ? ": " + ec.message() : ""));
    return false;
  }
  log("library limit: removed the local copy of " + r.path + " (" +
      human_size(static_cast<double>(r.size)) + ", kept in the cloud)");
  return true;
}

}  // namespace

std::string removed_text(const SizePass& pass) {
  return "Biblioteca: " + std::to_string(pass.removed) + " arquivo(s) só na nuvem agora (" +
         human_size_comma(static_cast<double>(pass.freed)) + " liberados)";
}

SizeKeeper::SizeKeeper(const Config& cfg, const Destinations& destinations,
                       const UploadLedger& ledger, const UploadService& uploads,
                       MainLoop& loop, LibraryEvents& library, Spawn spawn, WallClock now)
    : cfg_(cfg),
      destinations_(destinations),
      ledger_(ledger),
      uploads_(uploads),
      loop_(loop),
      library_(library),
      spawn_(or_own_thread(std::move(spawn), "library size")),
      now_(std::move(now)) {}

void SizeKeeper::keep(std::set<std::string> selected) {
  if (cfg_.get(keys::LIBRARY_LIMIT_GB) <= 0) return;
  if (running_) {
    again_ = true;
    return;
  }
  running_ = true;
  spawn_([this, selected = std::move(selected)] {
    // The main loop hears of the end also when an error ended the pass.
    SizePass result;
    const Finally deliver{[this, &result] { loop_.post([this, result] { finished(result); }); }};
    result = pass(selected);
    tell(result);
  });
}

void SizeKeeper::pass_hourly() {
  passes_.emplace(loop_, FIRST_PASS_AFTER, PASS_EVERY, [this] { library_.keep_library_size(); });
}

SizePass SizeKeeper::pass(const std::set<std::string>& selected) const {
  SizePass result;
  const long long limit_gb = cfg_.get(keys::LIBRARY_LIMIT_GB);
  const auto folders = library_folders(cfg_);
  if (limit_gb <= 0 || !folders) return result;
  result.limit = static_cast<std::uintmax_t>(limit_gb) * LIMIT_GB_BYTES;
  const std::vector<Recording> files = recordings(*folders);
  for (const Recording& r : files) result.total += r.size;
  if (result.total <= result.limit) return result;

  const std::vector<std::string> enabled = destinations_.enabled_targets();
  const double youngest = epoch_seconds(now_() - KEEP_YOUNGER_THAN);
  for (const Recording& r : files) {
    if (result.total <= result.limit) break;
    if (r.arrived > youngest || !removable(r.path, enabled, selected)) continue;
    if (!remove_local(r)) continue;
    result.total -= r.size;
    result.freed += r.size;
    ++result.removed;
  }
  result.over = result.total > result.limit;
  return result;
}

// In the cloud as it is now at every enabled destination, not selected, and neither queued nor
// being uploaded (asked last, just before the removal, which happens outside the upload lock).
bool SizeKeeper::removable(const std::string& path, const std::vector<std::string>& enabled,
                           const std::set<std::string>& selected) const {
  if (enabled.empty()) return false;
  const std::string key = file_key(path);
  if (selected.contains(key)) return false;
  if (!ledger_.enabled_targets_missing(path, enabled).empty()) return false;
  return !uploads_.has_upload(key);
}

// On the worker: starting notify-send is no work for the main loop.
void SizeKeeper::tell(const SizePass& result) {
  if (result.removed > 0) {
    notify(removed_text(result));
    return;
  }
  if (!result.over) return;
  const auto now = now_();
  {
    std::lock_guard lock(notice_mutex_);
    if (last_over_notice_ && now - *last_over_notice_ < OVER_NOTICE_EVERY) return;
    last_over_notice_ = now;
  }
  log("library limit: " + human_size(static_cast<double>(result.total)) + " over " +
      human_size(static_cast<double>(result.limit)) + ", nothing can be removed");
  notify("Biblioteca acima do limite",
         human_size_comma(static_cast<double>(result.total)) + " de " +
             human_size_comma(static_cast<double>(result.limit)) +
             "; só saem arquivos com mais de 24 h já em todos os destinos");
}

void SizeKeeper::finished(const SizePass& result) {
  running_ = false;
  if (result.removed > 0) library_.refresh_library();
  if (again_) {
    again_ = false;
    library_.keep_library_size();
  }
}

}  // namespace rewindo

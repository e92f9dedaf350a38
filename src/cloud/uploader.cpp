#include "cloud/uploader.h"

#include <algorithm>
#include <cctype>

#include "cloud/rclone.h"
#include "core/log.h"
#include "core/text.h"
#include "library/media_files.h"

namespace rewindo {

namespace {

bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The queue file holds only UTF-8 text: one name that is not would make every write fail.
bool queueable(const std::string& path) {
  if (!file_exists(path)) return false;
  if (is_valid_utf8(path)) return true;
  log("upload skipped, file name not UTF-8: " + utf8_sanitize(path));
  return false;
}

bool kind_allowed(const Config& cfg, MediaKind kind) {
  switch (kind) {
    case MediaKind::Clip:
      return cfg.get(keys::CLOUD_CLIPS);
    case MediaKind::Session:
      return cfg.get(keys::CLOUD_SESSIONS);
    case MediaKind::Screenshot:
      return cfg.get(keys::CLOUD_SCREENS);
  }
  return false;
}

void notify_queued(int added, int skipped) {
  if (added > 0) {
    std::string body = std::to_string(added) + " envio(s) na fila";
    if (skipped > 0) body += " (" + std::to_string(skipped) + " já na nuvem)";
    notify("Nuvem", body);
  } else {
    notify("Nuvem", skipped > 0 ? "tudo já está na nuvem" : "nada novo para enviar");
  }
}

// rclone's upload log is dropped once it grows beyond the limit.
void bound_rclone_log() {
  std::error_code ec;
  const auto size = fs::file_size(paths().rclone_log, ec);
  if (!ec && size > RCLONE_LOG_LIMIT) fs::remove(paths().rclone_log, ec);
}

}  // namespace

UploadService::UploadService(Config& cfg, const Destinations& destinations, UploadLedger& ledger,
                             WindowPort* window, Spawn spawn)
    : cfg_(cfg),
      destinations_(destinations),
      ledger_(ledger),
      window_(window),
      spawn_(or_own_thread(std::move(spawn), "uploader")) {}

int UploadService::enqueue_files(const std::vector<std::string>& files,
                                 const std::optional<std::vector<std::string>>& remotes,
                                 bool force) {
  std::vector<std::string> targets;
  for (const auto& r : remotes ? *remotes : destinations_.enabled_targets())
    if (!trim(r).empty()) targets.push_back(r);
  if (targets.empty()) {
    notify("Nuvem", "configure pelo menos um destino");
    return 0;
  }
  std::vector<std::string> present;
  std::copy_if(files.begin(), files.end(), std::back_inserter(present), queueable);
  if (present.empty()) {
    notify("Nuvem", "nenhuma gravação encontrada");
    return 0;
  }

  int added = 0, skipped = 0;
  bool written;
  {
    std::lock_guard lock(lock_);
    Json queue = queue_.read();
    std::set<QueueKey> waiting;
    for (const auto& e : queue) waiting.insert(queue_key(e));
    for (const auto& file : present) {
      const std::string key = file_key(file);
      for (const auto& remote : targets) {
        if (!force && ledger_.is_in_target(file, remote)) {
          ++skipped;
        } else if (waiting.insert({key, remote}).second) {
          queue.push_back(make_queue_entry(key, remote));
          ++added;
        }
      }
    }
    written = queue_.write(queue);
  }

  if (added > 0 && !written) {
    notify("Nuvem", "não foi possível gravar a fila de envio");
    return 0;
  }
  notify_queued(added, skipped);
  if (added > 0) start_uploader();
  return added;
}

void UploadService::maybe_upload(const std::optional<std::string>& path, MediaKind kind,
                                 const AppName& app) {
  if (!path || path->empty()) return;
  if (!cfg_.get(keys::CLOUD_ENABLED) || !kind_allowed(cfg_, kind)) return;
  if (!file_exists(*path)) return;
  enqueue_files({*path}, destinations_.route_targets(app));
}

void UploadService::upload_now(const std::string& path, const std::optional<std::string>& remote,
                               bool force) {
  const std::vector<std::string> chosen =
      remote ? std::vector<std::string>{*remote} : destinations_.enabled_targets();
  if (chosen.empty()) {
    notify("Nuvem", "configure pelo menos um destino");
    return;
  }
  if (!force && std::all_of(chosen.begin(), chosen.end(),
                            [&](const std::string& r) { return ledger_.is_in_target(path, r); })) {
    notify("Nuvem", "já está na(s) nuvem(ns)");
    return;
  }
  enqueue_files({path}, chosen, force);
}

void UploadService::upload_existing() { enqueue_files(all_media(cfg_), std::nullopt); }

void UploadService::upload_selected(const std::set<std::string>& selected) {
  std::vector<std::string> files;
  std::copy_if(selected.begin(), selected.end(), std::back_inserter(files), file_exists);
  if (files.empty()) {
    notify("Nuvem", "selecione pelo menos um item");
    return;
  }
  enqueue_files(files, std::nullopt);
}

void UploadService::process_uploads() {
  {
    std::lock_guard lock(lock_);
    if (uploading_) return;
    uploading_ = true;
  }
  // The flag is cleared on every way out; when the queue is found empty it is cleared together
  // with that look (under the lock), so an entry queued afterwards starts a new uploader.
  bool released = false;
  struct Release {
    UploadService& service;
    const bool& released;
    ~Release() {
      if (released) return;
      std::lock_guard lock(service.lock_);
      service.uploading_ = false;
    }
  } release{*this, released};

  bound_rclone_log();
  while (rclone_ok()) {
    const auto next = next_entry();
    if (!next) {
      released = true;
      return;
    }
    // A queue that cannot be rewritten would offer the same entry again, and a copy ended by
    // the quit leaves its entry for the next start: stop here.
    if (!upload_entry(*next)) return;
  }
}

std::optional<QueueItem> UploadService::next_entry() {
  std::lock_guard lock(lock_);
  const Json queue = queue_.read();
  if (queue.empty()) {
    uploading_ = false;
    return std::nullopt;
  }
  return read_queue_item(queue.front());
}

bool UploadService::upload_entry(const QueueItem& item) {
  const QueueKey key{item.path, item.target};
  const std::string remote = trim(item.target);
  if (remote.empty() || !file_exists(item.path)) return remove_entry(key);

  const std::string name = base_name(item.path);
  const ProcessResult copy = rclone_upload(item.path, remote, paths().rclone_log);
  // A copy ended by our own quit stays queued and runs again at the next start.
  if (copy.interrupted) return false;
  if (!copy.ok()) {
    notify("Falha no upload", name + " → " + remote + " (veja rclone.log)");
    return remove_entry(key);
  }
  bool removed;
  {
    std::lock_guard lock(lock_);
    ledger_.mark_uploaded(item.path, remote);
    removed = queue_.remove_key(key);
  }
  notify("Enviado para a nuvem", name + " → " + remote);
  delete_when_everywhere(item.path);
  if (window_) window_->refresh_library_later();
  return removed;
}

bool UploadService::remove_entry(const QueueKey& key) {
  std::lock_guard lock(lock_);
  return queue_.remove_key(key);
}

void UploadService::delete_when_everywhere(const std::string& path) {
  if (!cfg_.get(keys::CLOUD_DELETE)) return;
  if (!ledger_.enabled_targets_missing(path, destinations_.enabled_targets()).empty()) return;
  std::error_code ec;
  fs::remove(path, ec);
}

void UploadService::start_uploader() {
  spawn_([this] { process_uploads(); });
}

void UploadService::drop_queued(const std::string& path) {
  std::lock_guard lock(lock_);
  queue_.remove_path(file_key(path));
}

void UploadService::forget_uploaded(const std::string& path) {
  std::lock_guard lock(lock_);
  ledger_.forget(path);
  queue_.remove_path(file_key(path));
}

bool UploadService::uploading() const {
  std::lock_guard lock(lock_);
  return uploading_;
}

}  // namespace rewindo

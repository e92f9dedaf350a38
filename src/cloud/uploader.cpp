#include "cloud/uploader.h"

#include <signal.h>

#include <algorithm>
#include <cctype>

#include "cloud/rclone.h"
#include "core/log.h"
#include "core/media_files.h"
#include "core/text.h"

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

// A copy straight to the final name that fails may leave a partial file there, which a listing
// would take for the recording: the cloud file is removed unless it is whole (the file's size).
// True when it was removed.
bool discard_partial(const std::string& path, const std::string& remote) {
  const std::string cloud = cloud_path(remote, path);
  const ProcessResult listed = run_rclone(rclone_file_id_call(cloud));
  const auto listing = listed.ok() ? rclone_json(listed, Json::array()) : std::nullopt;
  if (!listing || !listing->is_array() || listing->empty() || !listing->front().is_object())
    return false;
  std::error_code ec;
  const auto local_size = fs::file_size(path, ec);
  const Json& size = listing->front().value("Size", Json());
  if (!ec && size.is_number_integer() && size.get<long long>() >= 0 &&
      static_cast<std::uintmax_t>(size.get<long long>()) == local_size)
    return false;
  const bool removed = run_rclone(rclone_delete_call(cloud)).ok();
  log("partial upload " + base_name(path) + " [" + remote + "]: " +
      (removed ? "removed" : "not removed"));
  return removed;
}

constexpr auto CANCEL_GRACE = std::chrono::seconds(5);

}  // namespace

UploadService::UploadService(Config& cfg, const Destinations& destinations, UploadLedger& ledger,
                             std::optional<Window> window, Spawn spawn)
    : cfg_(cfg),
      destinations_(destinations),
      ledger_(ledger),
      window_(window),
      spawn_(or_own_thread(std::move(spawn), "uploader")) {
  std::lock_guard lock(lock_);
  queue_changed_locked();
}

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
    queue_changed_locked();
  }
  changed();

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
  const Route route = destinations_.route(app);
  if (route.rule && route.remotes.empty()) {
    notify("Nuvem",
           base_name(*path) + " não enviado: a regra de " + *route.rule + " não tem destino ativo");
    return;
  }
  if (kind == MediaKind::Clip) {
    std::lock_guard lock(lock_);
    new_clips_.insert(file_key(*path));
  }
  enqueue_files({*path}, route.remotes);
}

void UploadService::when_clip_uploaded(ClipUploaded hook) {
  std::lock_guard lock(lock_);
  clip_uploaded_ = std::move(hook);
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

// An empty queue, or one that waits for the game in front to leave, ends the uploader; the
// flag is cleared with that look.
std::optional<QueueItem> UploadService::next_entry() {
  std::optional<QueueItem> next;
  {
    std::lock_guard lock(lock_);
    const Json queue = queue_.read();
    if (queue.empty() || paused_locked()) {
      uploading_ = false;
      return std::nullopt;
    }
    current_ = read_queue_item(queue.front());
    ++entries_taken_;
    current_dequeued_ = false;
    stats_.reset();
    cancel_.reset();
    next = current_;
  }
  changed();
  return next;
}

bool UploadService::upload_entry(const QueueItem& item) {
  const QueueKey key{item.path, item.target};
  const std::string remote = trim(item.target);
  if (remote.empty() || !file_exists(item.path)) return remove_entry(key);

  UploadOptions options;
  options.bwlimit_kbps = cfg_.get(keys::CLOUD_BWLIMIT_KBPS);
  options.on_stats = [this](const RcloneStats& stats) { took_stats(stats); };
  options.cancel = &cancel_;
  options.staged = stages_copies(remote);
  const ProcessResult copy = rclone_upload(item.path, remote, paths().rclone_log, options);
  // A copy ended by our own quit stays queued and runs again at the next start.
  if (copy.interrupted) {
    std::lock_guard lock(lock_);
    finish_entry_locked();
    return false;
  }
  if (!copy.ok()) return copy_failed(item, copy, options.staged);
  bool removed;
  ClipUploaded clip_uploaded;
  {
    std::lock_guard lock(lock_);
    ledger_.mark_uploaded(item.path, remote);
    removed = dequeue_current_locked(key);
    queue_changed_locked();
    finish_entry_locked();
    if (new_clips_.count(item.path) > 0) clip_uploaded = clip_uploaded_;
  }
  changed();
  notify("Enviado para a nuvem", base_name(item.path) + " → " + remote);
  if (clip_uploaded) clip_uploaded(item.path, remote);
  delete_when_everywhere(item.path);
  if (window_) {
    window_->library.refresh_library_later(window_->loop);
    window_->library.keep_library_size_later(window_->loop);
  }
  return removed;
}

bool UploadService::copy_failed(const QueueItem& item, const ProcessResult& copy, bool staged) {
  const std::string remote = trim(item.target);
  // A staged copy never touched the final name; rclone_upload removed what it left.
  const bool discarded = !staged && copy.started && discard_partial(item.path, remote);
  if (!copy.cancelled)
    notify("Falha no upload", base_name(item.path) + " → " + remote + " (veja rclone.log)");
  bool removed;
  {
    std::lock_guard lock(lock_);
    // A whole copy that the partial one replaced is gone with it.
    if (discarded) ledger_.drop_target(item.path, remote);
    removed = dequeue_current_locked({item.path, item.target});
    queue_changed_locked();
    if (copy.cancelled) cancel_took_ = true;
    finish_entry_locked();
  }
  changed();
  if (discarded && window_) window_->library.refresh_library_later(window_->loop);
  return removed;
}

bool UploadService::stages_copies(const std::string& remote) {
  const std::string root = remote_root(remote);
  {
    std::lock_guard lock(lock_);
    if (const auto known = server_moves_.find(root); known != server_moves_.end())
      return known->second;
  }
  const std::optional<bool> moves = moves_on_server(remote);
  if (!moves) return true;  // asked again next time; a move without the server still works
  std::lock_guard lock(lock_);
  server_moves_[root] = *moves;
  return *moves;
}

bool UploadService::remove_entry(const QueueKey& key) {
  bool removed;
  {
    std::lock_guard lock(lock_);
    removed = dequeue_current_locked(key);
    queue_changed_locked();
    finish_entry_locked();
  }
  changed();
  return removed;
}

bool UploadService::dequeue_current_locked(const QueueKey& key) {
  return current_dequeued_ || queue_.remove_key(key);
}

void UploadService::finish_entry_locked() {
  current_.reset();
  stats_.reset();
  entry_done_.notify_all();
}

bool UploadService::queue_changed_locked() {
  std::vector<QueueKey> now;
  for (const auto& e : queue_.read()) now.push_back(queue_key(e));
  if (now == waiting_) return false;
  waiting_ = std::move(now);
  return true;
}

bool UploadService::paused_locked() const {
  return game_in_front_ && cfg_.get(keys::CLOUD_PAUSE_IN_GAMES);
}

void UploadService::took_stats(const RcloneStats& stats) {
  {
    std::lock_guard lock(lock_);
    stats_ = stats;
  }
  changed();
}

void UploadService::changed() {
  if (!window_) return;
  const auto delay = gate_.offer(UpdateGate::Clock::now());
  if (!delay) return;
  window_->loop.post_after(*delay, [this] {
    gate_.delivered(UpdateGate::Clock::now());
    window_->display.show_uploads(view());
  });
}

UploadsView UploadService::view() const {
  std::lock_guard lock(lock_);
  UploadsView v;
  // The entry in progress is shown as running, not also as waiting (unless a cancel took it out
  // of the queue: an entry of the same key is then a new one).
  bool running_left_out = !current_ || current_dequeued_;
  for (const auto& [path, target] : waiting_) {
    if (!running_left_out && path == current_->path && target == current_->target) {
      running_left_out = true;
      continue;
    }
    v.queued.push_back(path);
  }
  if (current_) v.current = current_->path;
  v.stats = stats_;
  v.paused = paused_locked();
  return v;
}

bool UploadService::cancel_upload(const std::string& path) {
  const std::string key = file_key(path);
  bool removed = false, running_then = false, ended = false;
  {
    std::unique_lock lock(lock_);
    // The copy running now: the file's next entry, queued after this cancel, is not cancelled.
    const unsigned long entry = entries_taken_;
    const auto running = [&] {
      return current_ && current_->path == key && entries_taken_ == entry;
    };
    running_then = running();
    // Entries of the file besides the one being copied.
    const auto queued = std::count_if(waiting_.begin(), waiting_.end(),
                                      [&](const QueueKey& k) { return k.first == key; });
    removed = queued > (running_then ? 1 : 0);
    queue_.remove_path(key);
    queue_changed_locked();
    if (running_then) {
      current_dequeued_ = true;
      cancel_took_ = false;
      // SIGTERM lets rclone clean up; one that does not end is killed.
      for (const int sig : {SIGTERM, SIGKILL}) {
        cancel_.cancel(sig);
        if (entry_done_.wait_for(lock, CANCEL_GRACE, [&] { return !running(); })) break;
      }
      // Still running after both: its end is on the way and will count as cancelled.
      ended = cancel_took_ || running();
    }
  }
  if (removed || running_then) changed();
  if (removed || ended) log("upload cancelled: " + base_name(key));
  return removed || ended;
}

void UploadService::add_verbs(ActionTable& table) {
  table.add("upload-existing", [this] { upload_existing(); });
  table.add_text("cancel-upload:", [this](const std::string& path) { cancel_upload_later(path); });
}

void UploadService::cancel_upload_later(const std::string& path) {
  run_in_background("cancel upload", [this, path] {
    if (cancel_upload(path))
      notify("Envio cancelado", base_name(path));
    else
      notify("Nuvem", base_name(path) + ": nenhum envio a cancelar");
  });
}

void UploadService::set_game_in_front(bool in_front) {
  bool resume;
  {
    std::lock_guard lock(lock_);
    if (game_in_front_ == in_front) return;
    game_in_front_ = in_front;
    resume = !in_front && !waiting_.empty();
  }
  changed();
  if (resume) start_uploader();
}

bool UploadService::paused() const {
  std::lock_guard lock(lock_);
  return paused_locked();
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
  bool dropped;
  {
    std::lock_guard lock(lock_);
    queue_.remove_path(file_key(path));
    dropped = queue_changed_locked();
  }
  if (dropped) changed();
}

void UploadService::forget_uploaded(const std::string& path) {
  bool dropped;
  {
    std::lock_guard lock(lock_);
    ledger_.forget(path);
    queue_.remove_path(file_key(path));
    dropped = queue_changed_locked();
  }
  if (dropped) changed();
}

bool UploadService::uploading() const {
  std::lock_guard lock(lock_);
  return uploading_;
}

bool UploadService::has_upload(const std::string& key) const {
  std::lock_guard lock(lock_);
  return (current_ && current_->path == key) ||
         std::any_of(waiting_.begin(), waiting_.end(),
                     [&](const QueueKey& k) { return k.first == key; });
}

}  // namespace rewindo

/*
 * Brings the library back under its size limit by deleting local recordings, oldest first, once
 * the enabled destinations confirm their copies. keep and limit_lowered start on the main loop and
 * hand the slow work to a worker, where pass lists, filters, checks and removes; limit_lowered
 * only plans, then asks. tell notifies from the worker, and finished is posted back to refresh the
 * grid and start a pass requested meanwhile. running_, asking_ and again_ belong to the main loop
 * and need no lock, while last_over_notice_ is guarded by a mutex.
 */
#include "library/size_keeper.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/format.h"
#include "core/json_file.h"
#include "core/log.h"
#include "core/media_files.h"
#include "core/text.h"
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
    // The two times serve different rules. A recording modified a year ago but moved in an hour
    // ago sorts among the oldest, yet its status change makes arrived recent, so pass leaves it
    // alone.
    out.push_back({file.path, written, std::max(written, seconds_of(st.st_ctim)),
                   static_cast<std::uintmax_t>(st.st_size)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Recording& a, const Recording& b) { return a.written < b.written; });
  return out;
}

double epoch_seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

bool remove_local(const Recording& r) {
  std::error_code ec;
  // fs::remove also returns false, with no error set, when the file is already gone. The caller
  // then counts nothing as freed.
  if (!fs::remove(r.path, ec)) {
    log("library limit: could not remove " + r.path + (ec ? ": " + ec.message() : ""));
    return false;
  }
  log("library limit: removed the local copy of " + r.path + " (" +
      human_size(static_cast<double>(r.size)) + ", kept in the cloud)");
  return true;
}

// The first three pieces, then how many more.
std::string some_of(const std::vector<std::string>& pieces) {
  constexpr size_t SHOWN = 3;
  std::vector<std::string> shown(
      pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(std::min(SHOWN, pieces.size())));
  std::string text = join(shown, ", ");
  // Five pieces give the first three and " e mais 2"; exactly three get no ending.
  if (pieces.size() > SHOWN) text += " e mais " + std::to_string(pieces.size() - SHOWN);
  return text;
}

// The first three file names of the paths, then how many more.
std::string some_of_names(const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  for (const auto& path : paths) names.push_back(base_name(path));
  return some_of(names);
}

const char* const NOTICE_AT = "over_notice_at";

}  // namespace

std::string removed_text(const SizePass& pass) {
  return "Biblioteca: " + std::to_string(pass.removed) + " arquivo(s) só na nuvem agora (" +
         human_size_comma(static_cast<double>(pass.freed)) + " liberados)";
}

std::string removed_body(const SizePass& pass) {
  return some_of_names(pass.removed_paths) + ": um clique no quadro ☁ baixa de volta";
}

std::string lower_limit_question(const SizePass& planned) {
  return std::to_string(planned.removed) + " gravação(ões) (" +
         human_size_comma(static_cast<double>(planned.freed)) +
         ") sairão deste computador e ficarão só na nuvem (" +
         some_of_names(planned.removed_paths) + "). Um clique no quadro ☁ baixa de volta.";
}

std::string kept_body(const SizePass& pass) {
  std::vector<std::string> pieces;
  for (const auto& k : pass.kept)
    pieces.push_back(base_name(k.path) + " (" + join(k.remotes, ", ") + ")");
  return some_of(pieces) +
         ": a cópia na nuvem sumiu ou mudou; o arquivo fica aqui e é enviado de novo";
}

// stored_notice reads notice_file_, so that member has to be declared, and thereby initialised,
// before last_over_notice_.
SizeKeeper::SizeKeeper(const Config& cfg, const Destinations& destinations, UploadLedger& ledger,
                       UploadService& uploads, MainLoop& loop, LibraryEvents& library, Spawn spawn,
                       WallClock now, fs::path notice_file)
    : cfg_(cfg),
      destinations_(destinations),
      ledger_(ledger),
      uploads_(uploads),
      loop_(loop),
      library_(library),
      spawn_(or_own_thread(std::move(spawn), "library size")),
      now_(std::move(now)),
      notice_file_(std::move(notice_file)),
      last_over_notice_(stored_notice()) {}

void SizeKeeper::keep(std::set<std::string> selected) {
  if (cfg_.get(keys::LIBRARY_LIMIT_GB) <= 0) return;
  // However many requests arrive while busy, they fold into one later pass. The selection given
  // here is dropped, because that pass is asked of library_, which supplies the current one.
  if (running_ || asking_) {
    again_ = true;
    return;
  }
  running_ = true;
  spawn_([this, selected = std::move(selected)] {
    // The main loop hears of the end also when an error ended the pass.
    SizePass result;
    // Declared after result, so it is destroyed first and can still read it. The posted function
    // takes a copy, since result itself ends with the worker's function.
    const Finally deliver{[this, &result] { loop_.post([this, result] { finished(result); }); }};
    result = pass(selected);
    tell(result);
    if (result.kept.empty()) return;
    std::vector<std::string> again;
    for (const KeptCopy& k : result.kept) again.push_back(k.path);
    uploads_.enqueue_files(again, std::nullopt);
  });
}

void SizeKeeper::limit_lowered(std::set<std::string> selected, AskToRemove ask) {
  if (cfg_.get(keys::LIBRARY_LIMIT_GB) <= 0) return;
  if (asking_) return;  // the question already asked answers for this change too
  asking_ = true;
  spawn_([this, selected = std::move(selected), ask = std::move(ask)] {
    SizePass planned;
    const Finally answer{[this, &planned, &ask] {
      // A plan that removes nothing needs no question and goes straight to the pass. The plan and
      // ask are copied because this runs after the worker's locals may be gone.
      loop_.post([this, planned, ask] {
        // Passes asked for meanwhile wait for the answer, which stands for them.
        const bool go = planned.removed == 0 || ask(planned);
        // While asking_ is set, keep only notes a request, so it is cleared before the library is
        // asked for the pass.
        asking_ = false;
        again_ = false;
        if (go) library_.keep_library_size();
      });
    }};
    planned = pass(selected, Mode::Plan);
  });
}

void SizeKeeper::pass_hourly() {
  passes_.emplace(loop_, FIRST_PASS_AFTER, PASS_EVERY, [this] { library_.keep_library_size(); });
}

SizePass SizeKeeper::pass(const std::set<std::string>& selected, Mode mode) {
  SizePass result;
  const long long limit_gb = cfg_.get(keys::LIBRARY_LIMIT_GB);
  const auto folders = library_folders(cfg_);
  // The default result has nothing removed, kept or over, so tell stays silent and finished does
  // not refresh the grid.
  if (limit_gb <= 0 || !folders) return result;
  // Widened before multiplying, so the product is computed in the unsigned type: a limit of 2
  // gives 2147483648 bytes.
  result.limit = static_cast<std::uintmax_t>(limit_gb) * LIMIT_GB_BYTES;
  const std::vector<Recording> files = recordings(*folders);
  for (const Recording& r : files) result.total += r.size;
  if (result.total <= result.limit) return result;

  const std::vector<std::string> enabled = destinations_.enabled_targets();
  const double youngest = epoch_seconds(now_() - KEEP_YOUNGER_THAN);
  CloudCopies copies;
  for (const Recording& r : files) {
    // Stops at the first point where the rest fits. With a limit of 10 GB and 12 GB held, removing
    // 1.5 leaves 10.5, removing 1 more leaves 9.5, and newer files are not considered.
    if (result.total <= result.limit) break;
    if (r.arrived > youngest || !removable(r.path, enabled, selected)) continue;
    // The order matters: asking the destinations takes time in which an upload may be queued, so
    // has_upload is asked again right before the removal. A file that fails any step is not
    // counted, and the next one is tried. A plan skips all three steps and counts what the ledger
    // allows.
    if (mode == Mode::Remove && !(held_everywhere(r.path, enabled, copies, result) &&
                                  !uploads_.has_upload(file_key(r.path)) && remove_local(r)))
      continue;
    result.total -= r.size;
    result.freed += r.size;
    ++result.removed;
    result.removed_paths.push_back(r.path);
  }
  // True when the candidates ran out before the total fitted.
  result.over = result.total > result.limit;
  return result;
}

bool SizeKeeper::held_everywhere(const std::string& path, const std::vector<std::string>& enabled,
                                 CloudCopies& copies, SizePass& result) {
  std::vector<std::string> astray;
  bool unanswered = false;
  // Does not stop at the first bad answer, so one pass finds every destination whose copy is
  // astray.
  for (const std::string& remote : enabled) {
    const CloudCopy copy = copies.check(path, remote);
    if (copy == CloudCopy::Unreachable) unanswered = true;
    if (copy == CloudCopy::Missing || copy == CloudCopy::Different) astray.push_back(remote);
  }
  // An astray copy outweighs a silent destination: with one Missing and another Unreachable, the
  // file lands in kept with the first alone. If only silence was met, the stamps stay and a later
  // pass can try again.
  if (astray.empty()) {
    if (unanswered) log("library limit: kept " + path + " this time, a destination did not answer");
    return !unanswered;
  }
  {
    // The block limits the upload lock to the ledger change; the destinations were asked without
    // it.
    std::lock_guard lock(uploads_.upload_lock());
    for (const std::string& remote : astray) ledger_.drop_target(path, remote);
  }
  log("library limit: kept " + path + ", not as it is in " + join(astray, ", "));
  // astray is moved from here, so the log line above has to read it first.
  result.kept.push_back({path, std::move(astray)});
  return false;
}

// Stamped as it is now at every enabled destination, not selected, and neither queued nor
// being uploaded (asked again just before the removal, which happens outside the upload lock).
bool SizeKeeper::removable(const std::string& path, const std::vector<std::string>& enabled,
                           const std::set<std::string>& selected) const {
  // With no destinations, the list of missing ones would be empty and held_everywhere would be
  // true, making each file look removable.
  if (enabled.empty()) return false;
  const std::string key = file_key(path);
  if (selected.contains(key)) return false;
  if (!ledger_.enabled_targets_missing(path, enabled).empty()) return false;
  return !uploads_.has_upload(key);
}

// On the worker: starting notify-send is no work for the main loop.
void SizeKeeper::tell(const SizePass& result) {
  if (!result.kept.empty()) notify("Biblioteca: arquivo(s) mantido(s)", kept_body(result));
  if (result.removed > 0) {
    notify(removed_text(result), removed_body(result));
    return;
  }
  // The over-limit notice is for a pass that had nothing else to tell: removals returned above,
  // and kept files already had their own notice.
  if (!result.over || !result.kept.empty()) return;
  const auto now = now_();
  {
    std::lock_guard lock(notice_mutex_);
    // A clock set back must not silence the notice. If the last one was at 20:00 and it is now
    // 09:00 that same day, the difference of -11 h is below 24 h, but now is earlier, so the
    // notice goes out.
    if (last_over_notice_ && now - *last_over_notice_ < OVER_NOTICE_EVERY &&
        now >= *last_over_notice_)
      return;
    last_over_notice_ = now;
    store_notice(now);
  }
  log("library limit: " + human_size(static_cast<double>(result.total)) + " over " +
      human_size(static_cast<double>(result.limit)) + ", nothing can be removed");
  notify("Biblioteca acima do limite",
         human_size_comma(static_cast<double>(result.total)) + " de " +
             human_size_comma(static_cast<double>(result.limit)) +
             "; só saem arquivos com mais de 24 h já em todos os destinos");
}

std::optional<std::chrono::system_clock::time_point> SizeKeeper::stored_notice() const {
  const auto stored = read_json_file(notice_file_);
  // A file that is absent or not in the expected form counts as no earlier notice, so the next
  // pass that finds the library over the limit may notify at once.
  if (!stored || !stored->is_object()) return std::nullopt;
  const auto at = stored->find(NOTICE_AT);
  if (at == stored->end() || !at->is_number_integer()) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::seconds(at->get<long long>()));
}

void SizeKeeper::store_notice(std::chrono::system_clock::time_point at) const {
  const long long seconds =
      std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  // A failed write is only logged: last_over_notice_ still holds back repeats during this run, but
  // the next start will not know of this notice.
  try {
    write_file_atomic(notice_file_, dump_json(Json{{NOTICE_AT, seconds}}));
  } catch (const std::exception& e) {
    log(std::string("library limit: could not keep the notice's day: ") + e.what());
  }
}

void SizeKeeper::finished(const SizePass& result) {
  // Both flags are cleared before the next request, which keep would otherwise merely note again.
  // If a lowered limit is waiting for its answer, keep sets again_ anew and the request waits for
  // that.
  running_ = false;
  if (result.removed > 0) library_.refresh_library();
  if (again_) {
    again_ = false;
    library_.keep_library_size();
  }
}

}  // namespace rewindo

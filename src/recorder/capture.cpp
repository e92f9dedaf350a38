/*
 * Carries out clips, sessions and screenshots on background workers. A clip is saved by the
 * engine, cut if a length was asked for, renamed after the game, then announced and recorded in
 * the library. A session remembers the app in front when it starts, and its file is named from
 * that when it stops. A screenshot reserves a file name, then is taken through the portal on
 * Wayland and by ffmpeg elsewhere. Changes to the display and the library view are passed on with
 * the main loop.
 */
#include "recorder/capture.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "core/async.h"
#include "core/desktop_session.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/text.h"
#include "media/clip_length.h"
#include "media/portal_screenshot.h"
#include "media/screen_grab.h"
#include "recorder/game_names.h"

namespace rewindo {

namespace {

// localtime_r fills a local struct, so workers can stamp names at the same time, where localtime
// would share one buffer. The text is 19 characters, well within the 32.
std::string local_stamp(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local);
  return text;
}

// How long the desktop may take to answer a screenshot request.
constexpr std::chrono::seconds PORTAL_SHOT_TIMEOUT{30};

// An empty DISPLAY counts as unset.
std::string display_name() {
  const char* d = std::getenv("DISPLAY");
  return d && *d ? d : ":0";
}

// The error code overload keeps a missing or unreadable file from throwing: it just counts as not
// written.
bool written(const std::filesystem::path& file) {
  std::error_code ec;
  return std::filesystem::is_regular_file(file, ec);
}

// A second name for a file, taken before its first goes: the file's blocks then stay until this
// ends. Freeing a large file's blocks can take seconds (on file systems that discard them), which
// the clip's notification need not wait for. Where no second name can be made, nothing changes.
class DeferredRemoval {
 public:
  explicit DeferredRemoval(const std::filesystem::path& file)
      : name_(private_name_beside(file, ".held")) {
    // An empty name marks that there is no link, so the destructor has nothing to remove.
    if (::link(file.c_str(), name_.c_str()) != 0) name_.clear();
  }
  ~DeferredRemoval() {
    std::error_code ec;
    if (!name_.empty()) std::filesystem::remove(name_, ec);
  }
  // A copy would remove the second name when the first of the two ends, freeing the blocks too
  // early.
  DeferredRemoval(const DeferredRemoval&) = delete;
  DeferredRemoval& operator=(const DeferredRemoval&) = delete;

 private:
  std::filesystem::path name_;
};

// Cuts a saved clip to its last `seconds` under its own name. Returns what the notification
// adds to the clip's name: nothing, or that the cut failed and the whole save was kept.
std::string cut_to_length(const std::string& save, double seconds) {
  // Source and target are the same path, so a successful cut takes the place of the whole save.
  const ClipLengthResult cut = cut_last_seconds(save, seconds, save);
  if (cut.ok()) return "";
  log("clip " + save + " kept whole: " + cut.error);
  return " (salvo inteiro; o corte falhou: " + cut.error + ")";
}

// Without an app the path comes back untouched, and without a path there is nothing to rename.
std::optional<std::string> named_after(const std::optional<std::string>& path, const AppName& app) {
  if (!path || !app) return path;
  return rename_after_game(*path, *app).string();
}

}  // namespace

// Only the form is checked here; save_clip_of refuses lengths under a second, so that the user
// gets a notification.
Read<double> read_clip_seconds(std::string_view rest) {
  if (const auto seconds = read_seconds(rest)) return *seconds;
  return Refusal::unreadable("esperado clip:{segundos}, como clip:30");
}

// A reserved name has no file on disk until the picture is written, so a second screenshot in the
// same second must also look in `pending_`. It then gets "_2" after the stem, the next one "_3".
// Search and insertion happen under one lock, or two workers could pick the same name. Each
// reserved name must be given back with release.
std::filesystem::path ScreenshotNames::reserve(const std::filesystem::path& folder,
                                               std::time_t when) {
  const std::string stem = "Screenshot_" + local_stamp(when);
  std::lock_guard guard(mutex_);
  for (int n = 1;; ++n) {
    const auto file = folder / (n == 1 ? stem + ".png" : stem + "_" + std::to_string(n) + ".png");
    std::error_code ec;  // a folder that cannot be read counts as free; ffmpeg will tell
    if (!pending_.contains(file) && !std::filesystem::exists(file, ec)) {
      pending_.insert(file);
      return file;
    }
  }
}

void ScreenshotNames::release(const std::filesystem::path& file) {
  std::lock_guard guard(mutex_);
  pending_.erase(file);
}

CaptureActions::CaptureActions(Engine& engine, Config& cfg, ForegroundState& foreground,
                               MainLoop& loop, LibraryEvents& library, EngineEvents& display,
                               const DiskGuard& disk, NotificationActions& notices,
                               std::chrono::milliseconds slow_save)
    : engine_(engine),
      cfg_(cfg),
      foreground_(foreground),
      loop_(loop),
      library_(library),
      display_(display),
      disk_(disk),
      notices_(notices),
      slow_save_(slow_save),
      through_portal_(desktop_session() == DesktopSession::wayland) {}

void CaptureActions::add_verbs(ActionTable& table) {
  table.add("clip", [this] { start(Capture::Clip); });
  table.add("session", [this] { start(Capture::Session); });
  table.add("screenshot", [this] { start(Capture::Screenshot); });
  table.add<double>("clip:", read_clip_seconds, [this](double seconds) {
    run_in_background("clip", [this, seconds] { save_clip_of(seconds); });
  });
}

void CaptureActions::start(Capture what) {
  switch (what) {
    case Capture::Clip:
      run_in_background("clip", [this] { save_clip(); });
      break;
    case Capture::Session:
      run_in_background("session", [this] { toggle_session(); });
      break;
    case Capture::Screenshot:
      run_in_background("screenshot", [this] { screenshot(); });
      break;
  }
}

// No name means the file keeps the one the recorder gave it: outside a game, or with naming by
// game turned off.
AppName CaptureActions::game_for_name(const AppName& app, bool in_game) const {
  if (!in_game || !cfg_.get(keys::NAME_BY_GAME)) return std::nullopt;
  return app;
}

// Counts instead of switching, since saves can overlap: with two slow saves showing, the end of
// one leaves the count at one. Each call with true needs exactly one with false.
void CaptureActions::show_saving(bool on) {
  saving_ += on ? 1 : -1;
  display_.refresh_status_later(loop_);
}

void CaptureActions::save_clip() { save_clip_cut(std::nullopt); }

void CaptureActions::save_clip_of(double seconds) {
  if (seconds < 1) {
    notify("Falha ao salvar clipe", "o clipe precisa ter pelo menos 1 segundo");
    return;
  }
  save_clip_cut(seconds);
}

void CaptureActions::save_clip_cut(std::optional<double> last_seconds) {
  if (!disk_.room_for(MediaKind::Clip)) return;
  // Read before the save, which can take long: the player may have left the game by the time it
  // returns.
  const AppName game = game_for_name(foreground_.recent_app(), foreground_.fs_active() == true);
  DelayedNotice slow(notices_, "Salvando clipe…", slow_save_, [this] { show_saving(true); });
  const RecorderResult r = engine_.save_replay(cfg_.get(keys::BUFFER));
  if (r.brought_up) display_.replay_started_later(loop_);
  std::string note;
  std::optional<DeferredRemoval> full_save;  // its blocks are freed once the clip is told
  if (r.ok && r.path && last_seconds) {
    // Must come before the cut, which replaces the file under this name; a link made afterwards
    // would hold the short clip instead of the full save.
    full_save.emplace(*r.path);
    note = cut_to_length(*r.path, *last_seconds);
  }
  // Renamed only after the cut, which works on the path the engine returned. The held second name
  // is not affected.
  const auto path = r.ok ? named_after(r.path, game) : std::nullopt;
  const auto saving_notice = slow.finish();
  // Only a notice that was shown has raised the count, so only then is it lowered. This comes
  // before the failure branch so that a failed save lowers it too.
  if (slow.shown()) show_saving(false);
  if (!r.ok) {
    notices_.show("Falha ao salvar clipe", r.text, saving_notice);
    display_.refresh_status_later(loop_);
    return;
  }
  if (path)
    notices_.file_saved("Clipe salvo", base_name(*path) + note, *path, true, saving_notice);
  else
    notices_.show("Clipe salvo", "", saving_notice);
  library_.recorded(path, MediaKind::Clip, std::nullopt);
  library_.refresh_library_later(loop_);
}

void CaptureActions::toggle_session() {
  bool unchanged = false;  // refused for room: the button stays as it is
  // Runs on every way out, after `unchanged` has its final value, which is why it captures by
  // reference.
  const Finally follow_engine{[&] {
    if (!unchanged) display_.session_changed_later(loop_);
  }};
  const SessionToggle t = engine_.toggle_session(disk_.session_room());
  if (t.outcome.brought_up) display_.replay_started_later(loop_);
  unchanged = t.no_room;
  if (!unchanged) announce_session("Sessão", t.starting, t.outcome);
}

void CaptureActions::end_session_if_disk_low() {
  // One check at a time: the stop can take long, and the timer goes on meanwhile.
  if (stopping_for_space_.exchange(true)) return;
  // Set up after the exchange: a caller turned away above must not clear the flag held by the
  // check that is still running.
  const Finally done{[this] { stopping_for_space_ = false; }};
  if (!engine_.session || !disk_.session_must_stop()) return;
  log("low disk space: stopping the session");
  end_session_as("Sessão parada: pouco espaço em disco", std::nullopt);
}

void CaptureActions::watch_session_space() {
  session_check_.emplace(loop_, DiskGuard::SESSION_CHECK_EVERY, [this] {
    // A tick that finds the last check unfinished is skipped, so slow stops do not pile up
    // workers.
    if (!engine_.session || space_check_running_) return;
    space_check_running_ = true;
    run_in_background("session space", [this] {
      end_session_if_disk_low();
      // The worker's end reaches the main loop, where the next check looks.
      loop_.post([this] { space_check_running_ = false; });
    });
  });
}

void CaptureActions::end_session(std::optional<SessionId> only) { end_session_as("Sessão", only); }

void CaptureActions::end_session_as(const std::string& title, std::optional<SessionId> only) {
  bool unchanged = false;  // none, or another one, was running
  const Finally follow_engine{[&] {
    if (!unchanged) display_.session_changed_later(loop_);
  }};
  // An empty result means nothing was stopped, so there is nothing to announce and the display is
  // left alone.
  const std::optional<RecorderResult> stopped = engine_.end_session(only);
  unchanged = !stopped;
  if (stopped) announce_session(title, false, *stopped);
}

// Handles both ends of a session. The start stores the app and whether a game was in front; the
// stop uses them for the file's name and the library, then forgets the app. A failed stop returns
// early and leaves the stored app in place.
void CaptureActions::announce_session(const std::string& title, bool started,
                                      const RecorderResult& r) {
  if (!r.ok) {
    notify(title, r.text);
    return;
  }
  if (started) {
    foreground_.set_session_app(foreground_.recent_app());
    session_in_game_ = foreground_.fs_active() == true;
    notify(title, r.text);
  } else {
    const AppName app = foreground_.session_app();
    const auto path = named_after(r.path, game_for_name(app, session_in_game_));
    if (path)
      notices_.file_saved(title, base_name(*path), *path, false);
    else
      notify(title, r.text);
    library_.recorded(path, MediaKind::Session, app);
    foreground_.set_session_app(std::nullopt);
  }
  library_.refresh_library_later(loop_);
}

// The screen size comes first because the room check depends on it. The name is given back on
// every way out; by then a picture that was taken exists on disk, which keeps the name from being
// chosen again.
void CaptureActions::screenshot() {
  const ScreenSize size = screen_size();
  if (!disk_.room_for_screenshot(size)) return;
  const Dirs folders = dirs(cfg_);
  const auto file = names_.reserve(folders.screenshots, std::time(nullptr));
  const Finally free_name{[this, file] { names_.release(file); }};
  if (through_portal_)
    grab_through_portal(file);
  else
    grab(file, size);
}

void CaptureActions::grab_through_portal(const std::filesystem::path& file) {
  const std::string failure = take_portal_screenshot(file, PORTAL_SHOT_TIMEOUT);
  if (!failure.empty()) {
    log("screenshot through the portal failed: " + failure);
    notify("Falha ao capturar tela", failure);
    return;
  }
  announce_screenshot(file);
}

void CaptureActions::announce_screenshot(const std::filesystem::path& file) {
  notices_.file_saved("Screenshot salvo", file.filename().string(), file.string(), false);
  library_.recorded(file.string(), MediaKind::Screenshot, std::nullopt);
  library_.refresh_library_later(loop_);
}

void CaptureActions::grab(const std::filesystem::path& file, ScreenSize size) {
  const auto [width, height] = size;
  const ProcessResult r = grab_screen(display_name(), width, height, file);
  if (!r.started || r.timed_out) {
    notify("Screenshot", r.error);
    return;
  }
  // An exit code of zero is not enough: the file must also be there before it is announced and
  // recorded.
  if (r.exit_code != 0 || !written(file)) {
    notify("Screenshot", "falhou");
    return;
  }
  announce_screenshot(file);
}

}  // namespace rewindo

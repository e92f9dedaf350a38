// The three things the user presses keys for: save the replay buffer as a clip, start or
// stop a session recording, take a screenshot. Each method is a worker body: it runs on the
// calling (background) thread, notifies the outcome and posts what touches widgets.
#pragma once

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/action_table.h"
#include "core/config.h"
#include "core/foreground.h"
#include "core/notification_actions.h"
#include "core/media_kind.h"
#include "core/library_events.h"
#include "core/main_loop.h"
#include "recorder/disk_space.h"
#include "recorder/engine.h"
#include "recorder/engine_events.h"
#include "recorder/screen.h"

namespace rewindo {

// Screenshot file names, unique even for two grabs within one second:
// "Screenshot_YYYY-mm-dd_HH-MM-SS.png", then "..._2.png", "..._3.png" while taken.
class ScreenshotNames {
 public:
  // Reserves the first free name for `when` in `folder` until `release`.
  std::filesystem::path reserve(const std::filesystem::path& folder, std::time_t when);
  void release(const std::filesystem::path& file);

 private:
  std::mutex mutex_;
  std::set<std::filesystem::path> pending_;  // grabs still running
};

// The three captures, as the buttons, the tray menu and the keys ask for them.
enum class Capture { Clip, Session, Screenshot };

// "{seconds}", the text after "clip:"; a length under a second is refused by the save.
Read<double> read_clip_seconds(std::string_view rest);

class CaptureActions {
 public:
  // Each new recording (or its absence, when a capture failed) goes to `library.recorded`;
  // the status and the session button hear through `display`, posted on `loop`. Nothing starts
  // without room for it on `disk`. Saved files are told through `notices`; a clip save still
  // running after `slow_save` shows "Salvando clipe…".
  CaptureActions(Engine& engine, Config& cfg, ForegroundState& foreground, MainLoop& loop,
                 LibraryEvents& library, EngineEvents& display, const DiskGuard& disk,
                 NotificationActions& notices,
                 std::chrono::milliseconds slow_save = std::chrono::seconds(1));

  // A clip save has been running for a while ("Salvando clipe…" shows); any thread.
  bool saving() const { return saving_ > 0; }

  // The verbs "clip", "session", "screenshot" and "clip:{seconds}".
  void add_verbs(ActionTable& table);
  // The capture on a worker of its own: the buttons', the tray's and the verbs'.
  void start(Capture what);

  // Worker bodies.

  void save_clip();
  // A clip of the buffer's last `seconds`: the recorder saves its whole buffer, which is then cut
  // to them under the save's own name. A cut that fails keeps the whole save as the clip.
  void save_clip_of(double seconds);
  // Starts a session when none runs and its disk has room, else stops it.
  void toggle_session();
  // Ends the running session (only when it is `only`) just as the session key does; nothing
  // when none, or another one, runs.
  void end_session(std::optional<SessionId> only = std::nullopt);
  // Ends a running session as the session key does when its disk is nearly full.
  void end_session_if_disk_low();

  // Main loop: from now on, every DiskGuard::SESSION_CHECK_EVERY while a session runs,
  // end_session_if_disk_low on a worker.
  void watch_session_space();
  // A PNG of the whole screen in the Screenshots folder: ffmpeg's grab of the X screen, or on
  // Wayland the desktop's Screenshot portal. The room it needs is sized from the X screen
  // (XWayland's there), 1920x1080 when unknown.
  void screenshot();

 private:
  void end_session_as(const std::string& title, std::optional<SessionId> only);
  // A session start's or stop's outcome, notified under `title`, with its file listed and
  // handed on.
  void announce_session(const std::string& title, bool started, const RecorderResult& r);
  // X11: ffmpeg grabs the X screen.
  void grab(const std::filesystem::path& file, ScreenSize size);
  // Wayland: the desktop's Screenshot portal takes it.
  void grab_through_portal(const std::filesystem::path& file);
  void announce_screenshot(const std::filesystem::path& file);
  // The save, shortened to `last_seconds` when given; its notification, upload and listing.
  void save_clip_cut(std::optional<double> last_seconds);
  // The application a recording is named after, when naming after the game is on.
  AppName game_for_name(const AppName& app, bool in_game) const;
  void show_saving(bool on);

  Engine& engine_;
  Config& cfg_;
  ForegroundState& foreground_;
  MainLoop& loop_;
  LibraryEvents& library_;
  EngineEvents& display_;
  const DiskGuard& disk_;
  NotificationActions& notices_;
  const std::chrono::milliseconds slow_save_;
  const bool through_portal_;  // a Wayland session, decided at start
  std::atomic<bool> stopping_for_space_{false};
  std::atomic<int> saving_{0};
  std::atomic<bool> session_in_game_{false};  // a full-screen application was in front at its start
  ScreenshotNames names_;
  std::optional<Repeating> session_check_;
  bool space_check_running_ = false;  // main loop only: a check's worker has not ended
};

}  // namespace rewindo

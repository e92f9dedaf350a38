// The one way the plain subsystems reach the window. The GTK half implements it once; tests
// pass a fake that records the calls and runs posted tasks on the test thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/async.h"
#include "core/foreground.h"
#include "core/media_kind.h"

namespace rewindo {

enum class PillState;  // fullscreen/status_view.h
struct StatusView;
struct LoginResult;  // cloud/provider_login.h
struct UploadsView;  // cloud/upload_progress.h

class WindowPort {
 public:
  virtual ~WindowPort() = default;

  // Any thread: runs the task once on the main loop.
  virtual void post(Task task) = 0;
  // Any thread: the same, not before `delay` has passed.
  virtual void post_after(std::chrono::milliseconds delay, Task task) = 0;

  // Main loop only; a worker hands them over with the *_later forms.
  virtual void refresh_library() = 0;
  virtual void refresh_status() = 0;   // one status probe and redraw now
  virtual void session_changed() = 0;  // the session button follows the engine
  // A pass of the library's size limit that keeps the selected recordings (after a save, a
  // download or an upload).
  virtual void keep_library_size() = 0;

  // The replay policy, on the main loop: the first decision's waiting display, the pill, and
  // that the first decision was made (not when its reading failed).
  virtual void show_waiting(const StatusView& view) = 0;
  virtual void set_pill(PillState state, const std::string& text) = 0;
  virtual void policy_decided() = 0;

  // The captures, on their worker: a recording for the uploader (absent when none was made).
  virtual void recorded(const std::optional<std::string>& path, MediaKind kind,
                        const AppName& app) = 0;

  // The cloud, on the main loop: the space label's text; a share link was created (the window
  // copies it and shows it); the selection's files were deleted (the window empties the
  // selection); a login's authorization address (at most once per login), and its end once
  // the login's state is cleared.
  virtual void show_space(const std::string& text) = 0;
  virtual void link_ready(const std::string& path, const std::string& link,
                          const std::string& destination) = 0;
  virtual void selection_deleted() = 0;
  virtual void show_login_link(const std::string& address) = 0;
  virtual void login_finished(const LoginResult& result) = 0;
  // The uploads, on the main loop: the tiles' bars and buttons and the tray's tooltip.
  virtual void show_uploads(const UploadsView& view) = 0;

  void refresh_library_later() {
    post([this] { refresh_library(); });
  }
  void refresh_status_later() {
    post([this] { refresh_status(); });
  }
  void session_changed_later() {
    post([this] { session_changed(); });
  }
  void keep_library_size_later() {
    post([this] { keep_library_size(); });
  }
};

}  // namespace rewindo

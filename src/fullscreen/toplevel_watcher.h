// The application in front on wlroots compositors (sway, Hyprland, labwc, river, Wayfire),
// told by the compositor through its foreign-toplevel list, for native and XWayland windows
// alike. The connection runs on a thread of its own that keeps the latest reading; a lost
// connection reads as not full screen from then on.
#pragma once

#include <memory>
#include <mutex>
#include <thread>

#include "core/unique_fd.h"
#include "fullscreen/fullscreen_source.h"

namespace rewindo {

class ToplevelWatcher : public FullscreenSource {
 public:
  // Connects to the compositor of WAYLAND_DISPLAY. Never fails; ok() tells whether the
  // compositor offers the toplevel list.
  ToplevelWatcher();
  ~ToplevelWatcher() override;
  ToplevelWatcher(const ToplevelWatcher&) = delete;
  ToplevelWatcher& operator=(const ToplevelWatcher&) = delete;

  bool ok() const { return ok_; }
  ActiveWindowInfo active_info() override;

  struct Connection;  // the Wayland objects, touched by the connection's thread only

 private:
  void run();
  // The connection's thread: the compositor's list changed.
  void publish(const ActiveWindowInfo& reading);

  std::unique_ptr<Connection> wl_;
  bool ok_ = false;
  UniqueFd stop_;  // an eventfd that ends the thread
  std::mutex mutex_;
  ActiveWindowInfo reading_;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace rewindo

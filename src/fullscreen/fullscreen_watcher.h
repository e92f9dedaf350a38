// Which window is in front and whether it is an application running full screen, read from
// the X server on a display connection of our own. libX11 is opened at run time, so the
// program still runs where the library or a display is missing: every window then reads as
// not full screen.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/x11_library.h"
#include "fullscreen/fullscreen_source.h"

namespace rewindo {

// The class is the last piece of WM_CLASS, the title WM_NAME.
class FullscreenWatcher : public FullscreenSource {
 public:
  // Never fails; ok() tells whether the X server can be asked. The library name is only
  // ever changed by tests.
  explicit FullscreenWatcher(const std::string& library = X11_LIBRARY);
  ~FullscreenWatcher() override;
  FullscreenWatcher(const FullscreenWatcher&) = delete;
  FullscreenWatcher& operator=(const FullscreenWatcher&) = delete;

  bool ok() const { return ok_; }

  // Reads everything afresh; the neutral record when not ok. Calls are serialised, since
  // the connection is shared by the main thread and workers.
  ActiveWindowInfo active_info() override;

 private:
  struct Connection;
  struct Property;

  // Up to 32 values of a 32-bit property; empty when missing, of another type, or on error.
  std::vector<unsigned long> _num(unsigned long win, unsigned long atom, unsigned long type);
  // A STRING property (at most 4096 bytes) as UTF-8, invalid bytes dropped; empty otherwise.
  std::string _str(unsigned long win, unsigned long atom);
  bool fills_screen(unsigned long win);
  bool window_type_passes(unsigned long win);

  std::unique_ptr<Connection> x_;
  bool ok_ = false;
  std::mutex mutex_;
};

}  // namespace rewindo

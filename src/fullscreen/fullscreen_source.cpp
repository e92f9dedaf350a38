/*
 * Tries the sources in order of preference and returns the first that works, ending with the X
 * server reader.
 */
#include "fullscreen/fullscreen_source.h"

#include "core/log.h"
#include "fullscreen/fullscreen_watcher.h"
#include "fullscreen/kwin_watcher.h"
#include "fullscreen/toplevel_watcher.h"

namespace rewindo {

std::unique_ptr<FullscreenSource> make_fullscreen_source(DesktopSession session) {
  if (session == DesktopSession::x11) return std::make_unique<FullscreenWatcher>();
  if (auto kwin = make_kwin_watcher()) return kwin;
  auto toplevels = std::make_unique<ToplevelWatcher>();
  // A source that is not ok is destroyed here, before the X server reader replaces it.
  if (toplevels->ok()) return toplevels;
  log("the compositor tells no window list: full screen seen for XWayland windows only");
  return std::make_unique<FullscreenWatcher>();
}

}  // namespace rewindo

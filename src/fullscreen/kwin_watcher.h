// The application in front on KDE Plasma, told by KWin through a script of ours (see
// fullscreen/kwin_script.h) that it loads through its scripting interface on the session bus and
// that calls our object there. Should KWin's scripting be missing, refuse the script, go away or
// the script never call, the readings come from the fallback (XWayland's X server) and one
// notification says so; KWin coming back loads the script again. The script is unloaded when
// this goes. Made and driven on the main thread (its answers arrive on the thread's default
// GLib context); read from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "fullscreen/fullscreen_source.h"

typedef struct _GDBusConnection GDBusConnection;

namespace rewindo {

inline constexpr const char* KWIN_SERVICE = "org.kde.KWin";
// The name KWin knows the script by.
inline constexpr const char* KWIN_SCRIPT_NAME = "rewindo-fullscreen";

class KWinWatcher : public FullscreenSource {
 public:
  struct Parts {
    std::filesystem::path script;  // where the script is written for KWin to read
    std::function<std::unique_ptr<FullscreenSource>()> fallback;
    std::function<void(const std::string& title, const std::string& body)> tell;
    // How long each answer of KWin, and the script's first call, may take.
    std::chrono::milliseconds timeout;
  };
  // `bus`: the session bus (referenced).
  KWinWatcher(GDBusConnection* bus, Parts parts);
  ~KWinWatcher() override;
  KWinWatcher(const KWinWatcher&) = delete;
  KWinWatcher& operator=(const KWinWatcher&) = delete;

  ActiveWindowInfo active_info() override;

  // Shared with the answers in flight, which find it gone once this is.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The KWin watcher on KDE Plasma (XDG_CURRENT_DESKTOP names KDE and KWin is on the session
// bus); null elsewhere.
std::unique_ptr<FullscreenSource> make_kwin_watcher();

}  // namespace rewindo

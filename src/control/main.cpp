// One executable, two roles: with --action it is the control client that the hot keys run
// (kept free of GUI libraries so that it starts at once); otherwise it is the application,
// whose GTK half is loaded from librewindo-app.so beside the executable.
#include <dlfcn.h>

#include <algorithm>
#include <future>
#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "control/app_signals.h"
#include "control/control_client.h"
#include "control/instance_lock.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/process.h"
#include "recorder/engine.h"

namespace {

using rewindo::paths;

int run_client(const std::vector<std::string>& args, std::vector<std::string>::const_iterator it) {
  if (++it == args.end()) return 1;
  try {
    rewindo::send_action(*it);
    return 0;
  } catch (const std::exception&) {
    return 1;
  }
}

// The application half's entry: it builds the controller, installs the signal handlers,
// writes the autostart entry and runs the main loop.
using Entry = int (*)(int);

rewindo::fs::path app_library() { return paths().app_dir / "librewindo-app.so"; }

// Loads the GTK half; on failure the loader's message.
std::variant<Entry, std::string> load_application() {
  void* handle = ::dlopen(app_library().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::string(::dlerror());
  if (auto entry = reinterpret_cast<Entry>(::dlsym(handle, "rewindo_run_app"))) return entry;
  return std::string(::dlerror());
}

void report_missing_recorder() {
  rewindo::notify("Rewindo", "Instale o GPU Screen Recorder (flatpak) primeiro");
  std::cout << "GPU Screen Recorder não encontrado. flatpak install flathub "
               "com.dec05eba.gpu_screen_recorder"
            << std::endl;
}

// The GTK half's window that installs the recorder: true once it is installed.
bool install_recorder() {
  void* handle = ::dlopen(app_library().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!handle) return false;
  const auto entry = reinterpret_cast<int (*)()>(::dlsym(handle, "rewindo_install_recorder"));
  return entry && entry() == 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (const auto it = std::find(args.begin(), args.end(), "--action"); it != args.end())
    return run_client(args, it);
  const bool minimized = std::find(args.begin(), args.end(), "--minimized") != args.end();

  rewindo::hold_app_signals();

  // The installation check runs while the GTK half loads. Without the recorder, a start from
  // the menu offers to install it (under the lock, so that a second start shows that window).
  auto installed = std::async(std::launch::async, rewindo::flatpak_ok);
  const auto app = load_application();
  const bool ready = installed.get();
  if (!ready) {
    report_missing_recorder();
    // At login nobody waits for a window; without flatpak or the GTK half there is none to offer.
    if (minimized || !rewindo::find_in_path("flatpak") || !std::holds_alternative<Entry>(app))
      return 1;
  }
  try {
    const auto lock = rewindo::acquire_lock();
    if (!lock) return 0;
    if (const auto* error = std::get_if<std::string>(&app)) {
      std::cerr << "rewindo: " << *error << std::endl;
      return 1;
    }
    if (!ready && !install_recorder()) return 1;
    return std::get<Entry>(app)(minimized ? 1 : 0);
  } catch (const std::exception& e) {
    std::cerr << "rewindo: falha ao iniciar: " << e.what() << std::endl;
    return 1;
  }
}

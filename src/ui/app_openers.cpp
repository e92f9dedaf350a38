// Handing the community chat and the library folder to the desktop.
#include "core/log.h"
#include "ui/app.h"

namespace rewindo::ui {

void App::open_chat() {
  try {
    spawn_detached({"xdg-open", CHAT_URL}, Output::Discard);
  } catch (const std::exception& e) {
    notify("Rewindo", e.what());
  }
}

void App::open_dir() {
  try {
    spawn_detached({"xdg-open", dirs(cfg).base.string()}, Output::Discard);
  } catch (const std::exception&) {
    // A folder that cannot be made or opened is simply not shown.
  }
}

}  // namespace rewindo::ui

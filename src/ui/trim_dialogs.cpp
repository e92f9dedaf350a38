#include "ui/trim_dialogs.h"

#include "ui/popups.h"

namespace rewindo::ui {

void TrimDialogs::open(const std::string& path) {
  if (const auto it = open_.find(path); it != open_.end()) {
    it->second->present();
    return;
  }
  auto dialog = std::make_unique<TrimDialog>(
      parent_, path, trimmer_.key_frames(),
      [this](const std::string& file, double start, double end) {
        trimmer_.trim_later(file, start, end);
      },
      [this, path] {
        // Out of the map at once, so that "Cortar…" opens a new one; deleted after its handler.
        const auto it = open_.find(path);
        delete_later(it->second.release());
        open_.erase(it);
      });
  dialog->present();
  open_.emplace(path, std::move(dialog));
}

}  // namespace rewindo::ui

// What the subsystems tell the library's window: a recording was made, the library changed, a
// pass of its size limit is due. The GTK half implements it once; tests pass a fake.
#pragma once

#include <optional>
#include <string>

#include "core/foreground.h"
#include "core/main_loop.h"
#include "core/media_kind.h"

namespace rewindo {

class LibraryEvents {
 public:
  virtual ~LibraryEvents() = default;

  // Any thread: a recording for the uploader (absent when a capture made none).
  virtual void recorded(const std::optional<std::string>& path, MediaKind kind,
                        const AppName& app) = 0;
  // Main loop: the grid lists the folders again.
  virtual void refresh_library() = 0;
  // Main loop: a pass of the library's size limit that keeps the selected recordings (after a
  // save, a download or an upload).
  virtual void keep_library_size() = 0;

  // Any thread: the same, posted to `loop`.
  void refresh_library_later(MainLoop& loop) {
    loop.post([this] { refresh_library(); });
  }
  void keep_library_size_later(MainLoop& loop) {
    loop.post([this] { keep_library_size(); });
  }
};

}  // namespace rewindo

/*
 * Sets up a window test's desktop: the real xrandr joins the sandbox, and settings naming the
 * test's library are written before the test body runs.
 */
#include "support/desktop.h"

#include "core/paths.h"

namespace rewindo::test {

DesktopTest::DesktopTest(bool window_manager, int screen_height)
    : x(window_manager, 1280, screen_height) {
  sandbox.link_real("xrandr");
  Json cfg = Json::object();
  cfg["base_dir"] = library().string();
  write_settings(cfg);
}

void DesktopTest::write_settings(const Json& cfg) {
  fs::create_directories(paths().cfg_dir);
  write_file_atomic(paths().cfg_file, dump_json(cfg));
}

// Without a readable result this gives a null Json.
Json DesktopTest::saved() { return read_json_file(paths().cfg_file).value_or(Json()); }

}  // namespace rewindo::test

// The desktop of a window test: a state folder, an X session (with openbox where a window
// manager matters), the recorder and desktop doubles with the real xrandr on a private PATH,
// and settings whose library is the test's own folder.
#pragma once

#include <gtest/gtest.h>

#include "core/json_file.h"
#include "support/doubles.h"
#include "support/test_env.h"

namespace rewindo::test {

class DesktopTest : public ::testing::Test {
 protected:
  explicit DesktopTest(bool window_manager = false, int screen_height = 720);

  // The settings file, written whole or read back.
  static void write_settings(const Json& cfg);
  static Json saved();
  fs::path library() const { return state.path() / "Rewindo"; }

  TempDir state;
  XSession x;
  PathSandbox sandbox;
  Doubles doubles{sandbox, state.path()};
};

}  // namespace rewindo::test

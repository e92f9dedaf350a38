// The session kind comes from WAYLAND_DISPLAY alone: an X11 display beside it (XWayland) changes
// nothing.
#include "core/desktop_session.h"

#include <gtest/gtest.h>

namespace rewindo {
namespace {

TEST(DesktopSessionTest, WaylandOnlyWhenItsDisplayIsNamed) {
  const std::pair<const char*, DesktopSession> cases[] = {
      {nullptr, DesktopSession::x11},
      {"", DesktopSession::x11},
      {"wayland-1", DesktopSession::wayland},
      {"/run/user/1000/wayland-0", DesktopSession::wayland},
  };
  for (const auto& [value, session] : cases)
    EXPECT_EQ(desktop_session_from(value), session) << (value ? value : "(unset)");
}

}  // namespace
}  // namespace rewindo

// Screenshots through the desktop's Screenshot portal: the request's answers (a picture, a
// refusal, a cancel, an odd address, silence, no portal) from a portal double that answers as
// xdg-desktop-portal does, on a private bus. Apart from the plain tests: GLib's D-Bus threads are
// not built for ThreadSanitizer.
#include "media/portal_screenshot.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/json_file.h"
#include "support/private_bus.h"

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;

// The portal's Screenshot as the frontend offers it, answering by `mode`: "picture" (a PNG
// of its own at `uri`), "refuse" (1), "cancel" (2), "silent" (never). Its Response goes out
// before the call's reply, as a fast portal's may. Served on a thread of its own.
class ScreenshotPortalDouble {
 public:
  // The thread starts in the body, once `ready_` and `loop_` are initialized, since both are
  // declared after `thread_`. Waiting for `ready_` means a test calls the portal only after the
  // name was requested. `bus` is held by reference and must outlive the thread.
  ScreenshotPortalDouble(const PrivateBus& bus, std::string mode, std::string uri)
      : mode_(std::move(mode)), uri_(std::move(uri)) {
    thread_ = std::thread([this, &bus] { serve(bus); });
    wait_until([this] { return ready_.load(); });
  }
  ~ScreenshotPortalDouble() {
    // Quitting the loop lets serve() go on to its cleanup; the join keeps the members alive until
    // that is done.
    g_main_loop_quit(loop_);
    thread_.join();
  }

 private:
  void serve(const PrivateBus& private_bus) {
    GMainContext* context = g_main_context_new();
    // GDBus delivers method calls to the context that was the thread's default at registration.
    // Pushing this one first makes on_call run here, even while the test's thread is blocked
    // waiting for the screenshot.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = private_bus.connect();
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.portal.Screenshot'><method name='Screenshot'>"
        "<arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
        "<arg type='o' direction='out'/></method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    // Registered before the name is requested, so whoever finds the name on the bus also finds the
    // object.
    const guint object =
        g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop",
                                          node->interfaces[0], &vtable, this, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    ready_ = true;
    g_main_loop_run(loop_);
    g_dbus_connection_unregister_object(bus, object);
    g_dbus_node_info_unref(node);
    // Closing the connection makes the bus release the portal's name, so the next double can take
    // it.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void on_call(GDBusConnection* bus, const char* sender, const char*, const char*,
                      const char*, GVariant* params, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto& self = *static_cast<ScreenshotPortalDouble*>(data);
    GVariant* options = g_variant_get_child_value(params, 1);
    const char* token = "";
    g_variant_lookup(options, "handle_token", "&s", &token);
    // The request path follows the portal's convention, which lets a caller subscribe before
    // calling: sender `:1.42` with token `t` gives `.../request/1_42/t`. The leading colon is
    // skipped and dots become underscores.
    std::string name = sender + 1;
    std::replace(name.begin(), name.end(), '.', '_');
    const std::string handle = "/org/freedesktop/portal/desktop/request/" + name + "/" + token;
    // A failed lookup leaves the variable as it is, so a missing option counts as interactive. The
    // test's false therefore means that the caller sent false explicitly.
    gboolean interactive = TRUE;
    g_variant_lookup(options, "interactive", "b", &interactive);
    self.interactive_ = interactive;
    // `token` points into `options`, so this may come only after the handle has been built.
    g_variant_unref(options);
    // Silent mode still returns the handle below; only the Response is left out, so the caller's
    // own time limit must end the wait.
    if (self.mode_ != "silent") {
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
      unsigned code = self.mode_ == "refuse" ? 1 : self.mode_ == "cancel" ? 2 : 0;
      if (code == 0)
        g_variant_builder_add(&results, "{sv}", "uri", g_variant_new_string(self.uri_.c_str()));
      // Sent to the caller alone. g_variant_new consumes the builder, so the results need no
      // clearing afterwards.
      g_dbus_connection_emit_signal(bus, sender, handle.c_str(), "org.freedesktop.portal.Request",
                                    "Response", g_variant_new("(ua{sv})", code, &results), nullptr);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
  }

 public:
  // Written on the serving thread and read by the test's thread.
  std::atomic<bool> interactive_{true};

 private:
  std::string mode_, uri_;
  std::thread thread_;
  std::atomic<bool> ready_{false};
  GMainLoop* loop_ = nullptr;
};

class PortalScreenshot : public ::testing::Test {
 protected:
  // The process's session bus is the private one.
  static void SetUpTestSuite() {
    // One bus serves the whole suite, and each test puts its own portal on it, or none.
    bus = new PrivateBus;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
  }
  static void TearDownTestSuite() { delete bus; }

  fs::path portal_file() const { return dir.path() / "portal" / "Screenshot.png"; }
  fs::path target() const { return dir.path() / "Screenshots" / "Screenshot_2026.png"; }

  void SetUp() override {
    fs::create_directories(portal_file().parent_path());
    fs::create_directories(target().parent_path());
    // The portal's picture exists before each test; its text is what a test looks for at the
    // target after the move.
    write_file_atomic(portal_file(), "png");
  }

  static PrivateBus* bus;
  TempDir dir;
};
PrivateBus* PortalScreenshot::bus = nullptr;

TEST_F(PortalScreenshot, PictureMovedIntoPlaceWithoutAsking) {
  ScreenshotPortalDouble portal(*bus, "picture", "file://" + portal_file().string());
  // The result is the failure's text, so an empty string means success.
  EXPECT_EQ(take_portal_screenshot(target(), 5s), "");
  EXPECT_EQ(read_text_file(target()), "png");
  // The picture must be moved, not copied: nothing stays in the portal's folder.
  EXPECT_FALSE(fs::exists(portal_file()));
  EXPECT_FALSE(portal.interactive_);
}

TEST_F(PortalScreenshot, FailuresLeaveNoFile) {
  const struct {
    const char* mode;
    std::string uri;
    std::string failure;
  } cases[] = {
      {"refuse", "", "recusado pelo usuário"},
      {"cancel", "", "cancelado (resposta 2)"},
      {"silent", "", "sem resposta do portal em 1 s"},
      {"picture", "https://example.com/a.png",
       "endereço de arquivo inesperado: https://example.com/a.png"},
  };
  for (const auto& c : cases) {
    // Built anew for each case and destroyed at the end of the pass, which frees the name for the
    // next one.
    ScreenshotPortalDouble portal(*bus, c.mode, c.uri);
    // Only the silent case uses up the 300 ms, and its message is expected to give that limit as 1
    // s.
    EXPECT_EQ(take_portal_screenshot(target(), 300ms), c.failure) << c.mode;
    EXPECT_FALSE(fs::exists(target())) << c.mode;
  }
}

// No double is started, so nothing owns the portal's name, and the failure must mention that name.
TEST_F(PortalScreenshot, NoPortalOnTheBus) {
  const std::string failure = take_portal_screenshot(target(), 5s);
  EXPECT_NE(failure.find("org.freedesktop.portal.Desktop"), std::string::npos) << failure;
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(PortalScreenshot, TakenNameIsKept) {
  // The target exists before the call. A valid picture must then end in a failure, with the
  // earlier content untouched.
  write_file_atomic(target(), "earlier");
  ScreenshotPortalDouble portal(*bus, "picture", "file://" + portal_file().string());
  EXPECT_NE(take_portal_screenshot(target(), 5s), "");
  EXPECT_EQ(read_text_file(target()), "earlier");
}

}  // namespace
}  // namespace rewindo::test

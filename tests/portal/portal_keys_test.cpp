// Global keys through the real xdg-desktop-portal frontend and our GlobalShortcuts backend, on a
// private bus: what is bound, key presses to actions, the keys the desktop chose, and the
// fallback to the key daemon when the portal is missing, refuses or does not answer.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "control/portal_keys.h"
#include "support/shortcuts_portal.h"

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;

// Records what PortalKeys shows. `keys` and `lines` hold only the latest call, while `told` grows
// by one title per notification, so its size counts them.
struct SeenDisplay : KeysDisplay {
  void show_capture_keys(const CaptureKeys& k) override { keys = k; }
  void show_manual_binding(const std::vector<std::string>& l) override { lines = l; }
  void tell(const std::string& title, const std::string&) override { told.push_back(title); }
  CaptureKeys keys;
  std::vector<std::string> lines;
  std::vector<std::string> told;
};

// The key daemon as the portal keys drive it: the keys it runs on, while it runs.
struct FakeDaemon : GlobalKeys {
  explicit FakeDaemon(std::vector<ExtraHotkey>& keys, bool& running) : keys_(keys), running_(running) {}
  // Destroying the daemon and calling stop() clear the same flag, so a test sees `running_` go
  // false whichever way PortalKeys ends it.
  ~FakeDaemon() override { running_ = false; }
  void rebind(std::vector<ExtraHotkey> extra) override { keys_ = std::move(extra); }
  void stop() override { running_ = false; }
  // References to the test's own variables, which must outlive the daemon: the test can still read
  // them after PortalKeys has dropped it.
  std::vector<ExtraHotkey>& keys_;
  bool& running_;
};

// The second field is the clip length in seconds. The first entry is bound as `extra-1` with
// SHIFT+F8 and must run `clip:10`; the second as `extra-2`, running `clip:5`.
const std::vector<ExtraHotkey> EXTRA{{"shift + F8", 10}, {"control + super + KP_1", 5}};
constexpr const char* OWN_BINDS =
    "clip=F8|Salvar clipe session=F9|Iniciar/parar sessão screenshot=F7|Screenshot";

class PortalKeysTest : public ::testing::Test {
 protected:
  // The frontend takes our backend's answers without complaint.
  void TearDown() override {
    // TearDown runs before the fixture's destructor, so `keys` and its bus connection still exist
    // when this output is read.
    EXPECT_EQ(portal.frontend_output().find("CRITICAL"), std::string::npos);
  }
  ~PortalKeysTest() override {
    // PortalKeys goes first because its callbacks write into this fixture. The bus then runs a
    // little longer before the connection is given up.
    keys.reset();
    settle();
    if (bus) g_object_unref(bus);
  }

  void start(std::vector<ExtraHotkey> extra = EXTRA, std::chrono::milliseconds timeout = 5s) {
    bus = portal.connect();
    ASSERT_NE(bus, nullptr);
    // PortalKeys gets callbacks that write into the fixture: actions are appended in the order
    // they run, and the daemon factory notes its keys and sets the flag before handing over the
    // FakeDaemon.
    keys = std::make_unique<PortalKeys>(
        bus, std::move(extra),
        PortalKeys::Parts{display, [this](const std::string& a) { actions.push_back(a); },
                          [this](std::vector<ExtraHotkey> k) {
                            daemon_keys = std::move(k);
                            daemon_running = true;
                            return std::make_unique<FakeDaemon>(daemon_keys, daemon_running);
                          },
                          "/usr/bin/rewindo", timeout});
  }

  // The condition is never true, so this runs the bus for the full 200 ms. It gives answers time
  // to arrive, and unwanted effects time to show before a test checks that there are none.
  void settle() { run_bus_until([] { return false; }, 200ms); }
  bool fell_back() { return run_bus_until([&] { return !display.told.empty(); }); }

  ShortcutsPortal portal;
  GDBusConnection* bus = nullptr;
  SeenDisplay display;
  std::vector<std::string> actions;
  std::vector<ExtraHotkey> daemon_keys;
  bool daemon_running = false;
  std::unique_ptr<PortalKeys> keys;
};

TEST_F(PortalKeysTest, BindsTheCapturesAndExtraKeysAndRunsTheActionsPressed) {
  portal.start_frontend();
  start();
  ASSERT_TRUE(run_bus_until([&] { return !portal.binds().empty(); }));
  EXPECT_EQ(portal.binds(),
            std::vector<std::string>{std::string(OWN_BINDS) +
                                     " extra-1=SHIFT+F8|Salvar os últimos 10 s"
                                     " extra-2=CTRL+LOGO+KP_1|Salvar os últimos 5 s"});
  // The bind request is recorded by the backend before its answer reaches PortalKeys, so the shown
  // keys are waited for separately.
  ASSERT_TRUE(run_bus_until([&] { return display.keys == CaptureKeys{"F8", "F9", "F7"}; }));
  EXPECT_TRUE(display.lines.empty());
  EXPECT_TRUE(display.told.empty());
  EXPECT_FALSE(daemon_running);

  // Pressed in another order than bound, so an action matched by position instead of by id would
  // fail. `extra-2` is the second entry of EXTRA, hence `clip:5` first.
  for (const char* id : {"extra-2", "clip", "session", "screenshot", "extra-1"})
    portal.activate(id);
  ASSERT_TRUE(run_bus_until([&] { return actions.size() == 5; })) << actions.size();
  EXPECT_EQ(actions, (std::vector<std::string>{"clip:5", "clip", "session", "screenshot",
                                               "clip:10"}));
}

TEST_F(PortalKeysTest, ShowsTheKeysTheDesktopChoseAndLaterChanges) {
  portal.start_frontend();
  portal.set_mode("other");
  start({});
  // Waiting for one key is enough: show_capture_keys replaces all three at once, so the others
  // come from the same call.
  ASSERT_TRUE(run_bus_until([&] { return display.keys.clip == "Ctrl+Alt+1"; }));
  EXPECT_EQ(display.keys, (CaptureKeys{"Ctrl+Alt+1", "Ctrl+Alt+2", "Ctrl+Alt+3"}));
  portal.change_trigger("session", "Super+R");
  ASSERT_TRUE(run_bus_until([&] { return display.keys.session == "Super+R"; }));
  // Only the session key changed; the other two must survive the update.
  EXPECT_EQ(display.keys, (CaptureKeys{"Ctrl+Alt+1", "Super+R", "Ctrl+Alt+3"}));
}

// Each way the desktop binds nothing ends the same: the daemon on the same keys, one
// notification, and the command lines to bind by hand.
TEST_F(PortalKeysTest, FallsBackToTheDaemonWithoutBoundKeys) {
  struct Case {
    const char* mode;  // "missing": no frontend on the bus
    const char* log_reason;
  };
  for (const Case& c : {Case{"missing", ""}, Case{"refuse", "recusado pelo usuário"},
                        Case{"cancel", "cancelado"}, Case{"slow", "sem resposta do portal"}}) {
    SCOPED_TRACE(c.mode);
    // A fresh portal per case, so no mode or earlier bind carries over into the next one.
    ShortcutsPortal own_portal;
    if (std::string(c.mode) != "missing") {
      own_portal.start_frontend();
      own_portal.set_mode(c.mode);
    }
    // Declared outside the inner block, like `ran_on` and `running`, because PortalKeys and its
    // daemon refer to them until that block ends.
    SeenDisplay seen;
    std::vector<ExtraHotkey> ran_on;
    bool running = false;
    GDBusConnection* connection = own_portal.connect();
    {
      PortalKeys keys(connection, EXTRA,
                      {seen, [](const std::string&) {},
                       [&](std::vector<ExtraHotkey> k) {
                         ran_on = std::move(k);
                         running = true;
                         return std::make_unique<FakeDaemon>(ran_on, running);
                       },
                       "/usr/bin/rewindo", 1500ms});
      // The notification marks the end of the fallback. In the slow case no answer comes, so it
      // appears only once the 1500 ms deadline has passed.
      ASSERT_TRUE(run_bus_until([&] { return !seen.told.empty(); }));
      EXPECT_TRUE(running);
      // The daemon gets the keys in their configured spelling, not in the portal's form such as
      // SHIFT+F8.
      EXPECT_EQ(ran_on, EXTRA);
      EXPECT_EQ(seen.told, std::vector<std::string>{"Atalhos globais indisponíveis"});
      EXPECT_EQ(seen.keys, DAEMON_KEYS);
      EXPECT_EQ(seen.lines, (std::vector<std::string>{
                                "Salvar clipe: /usr/bin/rewindo --action clip",
                                "Iniciar/parar sessão: /usr/bin/rewindo --action session",
                                "Screenshot: /usr/bin/rewindo --action screenshot",
                                "Salvar os últimos 10 s: /usr/bin/rewindo --action clip:10",
                                "Salvar os últimos 5 s: /usr/bin/rewindo --action clip:5"}));
      // New extra keys: the daemon takes them, and no second notification follows.
      keys.rebind({{"shift + F8", 10}});
      settle();
      EXPECT_EQ(ran_on, (std::vector<ExtraHotkey>{{"shift + F8", 10}}));
      // Three captures plus one extra key make four lines, where the two extra keys of EXTRA made
      // five before.
      EXPECT_EQ(seen.lines.size(), 4u);
      ASSERT_TRUE(run_bus_until([&] { return running; }));
      EXPECT_EQ(seen.told.size(), 1u);
    }
    settle();
    g_object_unref(connection);
  }
}

// The deadline starts the daemon, but the desktop's dialog may still be answered: a late grant
// takes the keys back from the daemon.
TEST_F(PortalKeysTest, ABindGrantedAfterTheDeadlineStillCounts) {
  portal.start_frontend();
  portal.set_mode("slow");
  // The short deadline makes the fallback come soon, while the portal still holds its answer.
  // Without extra keys only the three captures are bound.
  start({}, 500ms);
  ASSERT_TRUE(fell_back());
  EXPECT_TRUE(daemon_running);
  // Releases the answer that slow mode held back, after the daemon has already started.
  portal.grant_held();
  ASSERT_TRUE(run_bus_until([&] { return !daemon_running; }));
  EXPECT_EQ(display.keys, (CaptureKeys{"F8", "F9", "F7"}));
  EXPECT_TRUE(display.lines.empty());
  portal.activate("clip");
  ASSERT_TRUE(run_bus_until([&] { return actions.size() == 1; }));
  // The one notification is that of the fallback; taking the keys back adds none.
  EXPECT_EQ(display.told.size(), 1u);
}

TEST_F(PortalKeysTest, ChangedExtraKeysAreBoundAgainInANewSession) {
  portal.start_frontend();
  start();
  ASSERT_TRUE(run_bus_until([&] { return portal.binds().size() == 1; }));
  // Had this asked for a bind, binds()[1] would list the keys of EXTRA and a further session would
  // be counted below.
  keys->rebind(EXTRA);  // unchanged: nothing asked
  keys->rebind({{"mod1 + F8", 20}});
  ASSERT_TRUE(run_bus_until([&] { return portal.binds().size() == 2; }));
  // Numbering starts again at `extra-1` for the new list, and mod1 is sent to the portal as ALT.
  EXPECT_EQ(portal.binds()[1], std::string(OWN_BINDS) + " extra-1=ALT+F8|Salvar os últimos 20 s");
  EXPECT_EQ(std::ranges::count(portal.calls(), "CreateSession"), 2);
  // The bind is recorded on request, so its answer gets time to arrive before the key is pressed.
  settle();
  portal.activate("extra-1");
  ASSERT_TRUE(run_bus_until([&] { return actions.size() == 1; }));
  EXPECT_EQ(actions[0], "clip:20");
}

TEST_F(PortalKeysTest, APortalThatRestartsIsBoundAgain) {
  portal.start_frontend();
  start();
  ASSERT_TRUE(run_bus_until([&] { return portal.binds().size() == 1; }));
  // Lets the first bind finish, so the restart hits a working session and not a pending request.
  settle();
  portal.stop_frontend();
  portal.start_frontend();
  // The test asks for nothing here: PortalKeys itself must notice the new portal. The recorded
  // binds span both frontends, hence two.
  ASSERT_TRUE(run_bus_until([&] { return portal.binds().size() == 2; }));
  settle();
  portal.activate("clip");
  ASSERT_TRUE(run_bus_until([&] { return actions.size() == 1; }));
  EXPECT_TRUE(display.told.empty());
}

TEST_F(PortalKeysTest, APortalThatComesLateTakesTheKeysFromTheDaemon) {
  // The private bus is up but no frontend is on it, so PortalKeys falls back first.
  start();
  ASSERT_TRUE(fell_back());
  EXPECT_TRUE(daemon_running);
  portal.start_frontend();
  ASSERT_TRUE(run_bus_until([&] { return !daemon_running; }));
  EXPECT_TRUE(display.lines.empty());
  // The portal's arrival must lead to exactly one bind, not one for each attempt made while it was
  // absent.
  EXPECT_EQ(portal.binds().size(), 1u);
  portal.activate("screenshot");
  ASSERT_TRUE(run_bus_until([&] { return actions.size() == 1; }));
  EXPECT_EQ(actions[0], "screenshot");
}

}  // namespace
}  // namespace rewindo::test

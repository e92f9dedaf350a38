/*
 * Runs the generated KWin script under Node against a small imitation of KWin's scripting objects,
 * and checks which desktop names count as KDE Plasma. The imitation, the script and a list of
 * window changes are joined into one program, which prints its D-Bus calls as JSON lines instead
 * of sending them. Those lines are compared, in order, with the expected calls, once for Plasma 5
 * and once for Plasma 6.
 */
#include "fullscreen/kwin_script.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json_file.h"
#include "core/process.h"
#include "support/test_env.h"

namespace rewindo {
namespace {

using test::TempDir;

TEST(KWinScript, KdePlasmaIsNamedAmongTheCurrentDesktops) {
  // The names form a colon-separated list and an entry must match whole: "ubuntu:KDE" counts,
  // "X-KDE" and "KDEX" do not. A null pointer, as getenv gives for an unset variable, must be
  // accepted too.
  const struct {
    const char* current_desktop;
    bool kde;
  } cases[] = {
      {"KDE", true},    {"ubuntu:KDE", true}, {"KDE:", true}, {"GNOME", false},
      {"X-KDE", false}, {"KDEX", false},      {"", false},    {nullptr, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(names_kde(c.current_desktop), c.kde)
        << (c.current_desktop ? c.current_desktop : "null");
}

// KWin's scripting world in miniature, for Plasma 6 (windows) or Plasma 5 (clients, whose
// resource class is a byte array): the script runs, then `steps` change the windows, and the
// calls it made come out as JSON lines.
constexpr const char* WORLD = R"(
function Signal() { this.slots = []; }
Signal.prototype.connect = function (f) { this.slots.push(f); };
Signal.prototype.disconnect = function (f) { this.slots = this.slots.filter(function (g) { return g !== f; }); };
Signal.prototype.emit = function (a) { this.slots.slice().forEach(function (f) { f(a); }); };
var plasma6 = process.argv[2] === "6";
function Window(cls, caption, fullScreen) {
  this.resourceClass = plasma6 ? cls : new Uint8Array(Buffer.from(cls)).buffer;
  this.caption = caption; this.fullScreen = fullScreen; this.fullScreenChanged = new Signal();
}
var game = new Window("steam_app_70", "Half-Life", true), editor = new Window("kate", "Kate", false);
var workspace = plasma6 ? {windowActivated: new Signal(), activeWindow: editor}
                        : {clientActivated: new Signal(), activeClient: editor};
var activation = plasma6 ? workspace.windowActivated : workspace.clientActivated;
function callDBus() { console.log(JSON.stringify(Array.prototype.slice.call(arguments))); }
)";

// Four changes, but three calls: the last one hits a window that stopped being active, so a script
// that keeps listening to it would print a fifth line in all and fail the comparison.
constexpr const char* STEPS = R"(
activation.emit(game);
game.fullScreen = false; game.fullScreenChanged.emit();
activation.emit(null);
game.fullScreen = true; game.fullScreenChanged.emit();  // no longer active: not told
)";

TEST(KWinScript, TellsTheActiveWindowOnPlasma5And6) {
  if (!std::filesystem::exists("/usr/bin/node")) GTEST_SKIP() << "node is not installed";
  TempDir dir;
  // The order matters: the script needs `workspace` and `callDBus` to exist when it runs, and the
  // steps need its handlers connected already.
  write_file_atomic(dir.path() / "run.js", std::string(WORLD) + kwin_script(":1.42") + STEPS);
  const nlohmann::json receiver = {":1.42", KWIN_RECEIVER_PATH, KWIN_RECEIVER_INTERFACE,
                                   KWIN_RECEIVER_METHOD};
  const auto call = [&](bool fs, const char* cls, const char* caption) {
    nlohmann::json c = receiver;
    c.insert(c.end(), {fs, cls, caption});
    return c.dump();
  };
  const std::vector<std::string> expected{
      call(false, "kate", "Kate"),               // the window active at the start
      call(true, "steam_app_70", "Half-Life"),   // another activated
      call(false, "steam_app_70", "Half-Life"),  // it leaves full screen
      call(false, "", ""),                       // none active
  };
  // Node hands this argument over as `process.argv[2]`. With "5" the class arrives as bytes, so
  // the same expected text requires the script to decode it.
  for (const char* plasma : {"5", "6"}) {
    ProcessOptions o;
    o.timeout = std::chrono::seconds(20);
    const ProcessResult run =
        run_process({"/usr/bin/node", (dir.path() / "run.js").string(), plasma}, o);
    ASSERT_TRUE(run.ok()) << plasma << ": " << run.err;
    std::vector<std::string> lines;
    // Each line is parsed and dumped again so that both sides share one JSON formatting.
    std::istringstream out(run.out);
    for (std::string line; std::getline(out, line);)
      lines.push_back(nlohmann::json::parse(line).dump());
    EXPECT_EQ(lines, expected) << "Plasma " << plasma;
  }
}

}  // namespace
}  // namespace rewindo

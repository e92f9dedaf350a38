/*
 * Chooses how global keys are obtained: an X11 session gets Hotkeys, any other gets PortalKeys on
 * the session bus, along with a factory for Hotkeys. The other functions turn the fixed keys and
 * the user's extra rows into one shortcut list, each entry carrying an action text. The lines for
 * binding keys by hand come from that same list, so both name the same actions.
 */
#include "control/global_keys.h"

#include <gio/gio.h>

#include "control/app_exec.h"
#include "control/hotkeys.h"
#include "control/portal_keys.h"

namespace rewindo {

namespace {

// A dialog of the desktop may ask the user first.
constexpr auto PORTAL_TIMEOUT = std::chrono::seconds(20);

struct OwnShortcut {
  const char* action;
  const char* description;
};
// The daemon's own keys (OWN_BINDINGS), described for the desktop's settings.
constexpr OwnShortcut OWN_SHORTCUTS[] = {
    {"clip", "Salvar clipe"}, {"session", "Iniciar/parar sessão"}, {"screenshot", "Screenshot"}};

const char* own_key(std::string_view action) {
  // An action without a row in OWN_BINDINGS gets an empty key, not an error.
  for (const Binding& b : OWN_BINDINGS)
    if (action == b.action) return b.key;
  return "";
}

std::string extra_description(const ExtraHotkey& row) {
  return "Salvar os últimos " + std::to_string(row.seconds) + " s";
}

}  // namespace

// Modifiers follow the order of NAMES, not the chord's: mod1 and control with F9 give
// "CTRL+ALT+F9". A modifier outside the table adds nothing.
std::string portal_trigger(const KeyChord& chord) {
  struct Name {
    const char* modifier;
    const char* trigger;
  };
  static constexpr Name NAMES[] = {
      {"control", "CTRL"}, {"mod1", "ALT"}, {"shift", "SHIFT"}, {"mod4", "LOGO"}};
  std::string text;
  for (const Name& name : NAMES)
    if (std::ranges::find(chord.modifiers, name.modifier) != chord.modifiers.end())
      text += std::string(name.trigger) + "+";
  return text + chord.key;
}

std::vector<PortalShortcut> portal_shortcuts(const std::vector<ExtraHotkey>& extra) {
  std::vector<PortalShortcut> shortcuts;
  for (const OwnShortcut& own : OWN_SHORTCUTS)
    shortcuts.push_back({own.action, own.description, own_key(own.action), own.action});
  for (size_t i = 0; i < extra.size(); ++i) {
    const auto chord = parse_key(extra[i].key);
    if (!chord) continue;
    // The id counts rows, skipped ones included: when row 1 cannot be parsed, row 2 is still
    // "extra-2".
    shortcuts.push_back({"extra-" + std::to_string(i + 1), extra_description(extra[i]),
                         portal_trigger(*chord), "clip:" + std::to_string(extra[i].seconds)});
  }
  return shortcuts;
}

std::vector<std::string> manual_binding_lines(const std::string& command,
                                              const std::vector<ExtraHotkey>& extra) {
  std::vector<std::string> lines;
  for (const PortalShortcut& s : portal_shortcuts(extra))
    lines.push_back(s.description + ": " + shell_join({command, "--action", s.action}));
  return lines;
}

std::unique_ptr<GlobalKeys> make_global_keys(DesktopSession session,
                                             std::vector<ExtraHotkey> extra, KeysDisplay& display,
                                             std::function<void(const std::string&)> run_action) {
  if (session == DesktopSession::x11) return std::make_unique<Hotkeys>(std::move(extra));
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  auto keys = std::make_unique<PortalKeys>(
      bus, std::move(extra),
      PortalKeys::Parts{display, std::move(run_action),
                        [](std::vector<ExtraHotkey> keys) {
                          // The rows come in as an argument because `extra` itself has been handed
                          // to PortalKeys.
                          return std::make_unique<Hotkeys>(std::move(keys));
                        },
                        launch_path(app_exec({}).front()).string(), PORTAL_TIMEOUT});
  // Gives back the reference that g_bus_get_sync returned; without a session bus the pointer is
  // null, which g_object_unref does not accept.
  if (bus) g_object_unref(bus);
  return keys;
}

}  // namespace rewindo

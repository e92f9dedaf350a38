/*
 * Keeps the global keys bound through the desktop's portal and switches to the fallback while that
 * fails. PortalShortcuts reports back through callbacks: success drops the fallback, failure
 * starts it, an activation runs its action and a returning portal is asked again. Success and
 * failure both refresh the keys and manual command lines on the display.
 */
#include "control/portal_keys.h"

#include <algorithm>

#include "core/log.h"

namespace rewindo {

namespace {

constexpr const char* UNAVAILABLE_TITLE = "Atalhos globais indisponíveis";

// "O desktop não vinculou F8, F9 e F7; …": the daemon's keys, which still work in X11 windows.
std::string unavailable_body() {
  return "O desktop não vinculou " + DAEMON_KEYS.clip + ", " + DAEMON_KEYS.session + " e " +
         DAEMON_KEYS.screenshot +
         "; elas só funcionam em janelas X11. Vincule os comandos mostrados em Configurações nos "
         "atalhos de teclado do desktop.";
}

}  // namespace

PortalKeys::PortalKeys(GDBusConnection* bus, std::vector<ExtraHotkey> extra, Parts parts)
    : parts_(std::move(parts)), extra_(std::move(extra)) {
  if (!bus) {
    failed("sem barramento de sessão");
    return;
  }
  portal_ = std::make_unique<PortalShortcuts>(
      bus,
      PortalEvents{[this](const std::vector<BoundShortcut>& shortcuts) { bound(shortcuts); },
                   [this](const std::string& reason) { failed(reason); },
                   [this](const std::string& id) { activated(id); }, [this] { bind(); }},
      parts_.timeout);
  // Must follow the assignment, because bind() reaches the portal through portal_.
  bind();
}

void PortalKeys::bind() {
  shortcuts_ = portal_shortcuts(extra_);
  if (portal_) portal_->bind(shortcuts_);
}

void PortalKeys::rebind(std::vector<ExtraHotkey> extra) {
  if (extra == extra_) return;
  extra_ = std::move(extra);
  // The fallback gets the new keys at once, while the portal is still being asked; if the portal
  // grants them, bound() drops the fallback.
  if (fallback_) {
    fallback_->rebind(extra_);
    parts_.display.show_manual_binding(manual_binding_lines(parts_.command, extra_));
  }
  if (portal_) bind();
}

void PortalKeys::stop() {
  portal_.reset();
  if (fallback_) fallback_->stop();
}

void PortalKeys::bound(const std::vector<BoundShortcut>& shortcuts) {
  std::string listed;
  for (const BoundShortcut& s : shortcuts) listed += " " + s.id + "=" + s.trigger;
  log("global shortcuts bound:" + listed);
  if (fallback_) {
    fallback_->stop();
    fallback_.reset();
  }
  const auto trigger_of = [&shortcuts](const char* id) {
    const auto found = std::ranges::find(shortcuts, std::string(id), &BoundShortcut::id);
    return found == shortcuts.end() ? std::string() : found->trigger;
  };
  parts_.display.show_capture_keys(
      {trigger_of("clip"), trigger_of("session"), trigger_of("screenshot")});
  parts_.display.show_manual_binding({});
}

void PortalKeys::failed(const std::string& reason) {
  log("global shortcuts portal unavailable: " + reason);
  // Repeated failures keep the fallback that is already running.
  if (!fallback_) fallback_ = parts_.fallback(extra_);
  parts_.display.show_capture_keys(DAEMON_KEYS);
  parts_.display.show_manual_binding(manual_binding_lines(parts_.command, extra_));
  // Tested after the display calls, so a later failure still refreshes the panel without a second
  // notification.
  if (told_) return;
  told_ = true;
  parts_.display.tell(UNAVAILABLE_TITLE, unavailable_body());
}

void PortalKeys::activated(const std::string& id) {
  // The portal sends only an id; the action comes from the list last asked for, and an id outside
  // it is ignored.
  const auto found = std::ranges::find(shortcuts_, id, &PortalShortcut::id);
  if (found != shortcuts_.end()) parts_.run_action(found->action);
}

}  // namespace rewindo

/*
 * Produces the text that both ends of the KWin link rely on and interprets what comes across it.
 * The script gets its call target as a generated variable placed before a fixed body, and the
 * introspection XML declares the same interface and method with the three arguments the body
 * sends: a boolean and two strings. What arrives becomes an ActiveWindowInfo.
 */
#include "fullscreen/kwin_script.h"

#include <nlohmann/json.hpp>
#include <sstream>

namespace rewindo {

namespace {

// Plasma 6 names windows what Plasma 5 called clients (windowActivated, activeWindow against
// clientActivated, activeClient). A window's resourceClass is a string on Plasma 6 and a byte
// array on Plasma 5.
constexpr const char* SCRIPT_BODY = R"(
function text(value) {
  if (value === undefined || value === null) return "";
  if (typeof value === "string") return value;
  if (typeof ArrayBuffer !== "undefined" && value instanceof ArrayBuffer)
    return String.fromCharCode.apply(null, new Uint8Array(value));
  return String(value);
}

function tell(window) {
  callDBus(receiver.service, receiver.path, receiver.iface, receiver.method,
           window ? window.fullScreen === true : false,
           window ? text(window.resourceClass) : "", window ? text(window.caption) : "");
}

var current = null;

function fullScreenChanged() { tell(current); }

function activated(window) {
  if (current) {
    try { current.fullScreenChanged.disconnect(fullScreenChanged); } catch (gone) {}
  }
  current = window || null;
  if (current) current.fullScreenChanged.connect(fullScreenChanged);
  tell(current);
}

if (workspace.windowActivated) {
  workspace.windowActivated.connect(activated);
  activated(workspace.activeWindow);
} else {
  workspace.clientActivated.connect(activated);
  activated(workspace.activeClient);
}
)";

}  // namespace

// The argument types, b, s and s in this order, must stay in step with the callDBus line of the
// script and with KWIN_RECEIVER_SIGNATURE.
std::string kwin_receiver_xml() {
  std::ostringstream xml;
  xml << "<node><interface name='" << KWIN_RECEIVER_INTERFACE << "'><method name='"
      << KWIN_RECEIVER_METHOD << "'><arg type='b' name='fullscreen' direction='in'/>"
      << "<arg type='s' name='resource_class' direction='in'/>"
      << "<arg type='s' name='caption' direction='in'/></method></interface></node>";
  return xml.str();
}

std::string kwin_script(const std::string& service) {
  // A JSON object is also a JavaScript literal, so dump() does the quoting and escaping of the
  // service name.
  const nlohmann::json receiver = {{"service", service},
                                   {"path", KWIN_RECEIVER_PATH},
                                   {"iface", KWIN_RECEIVER_INTERFACE},
                                   {"method", KWIN_RECEIVER_METHOD}};
  return "// Loaded by Rewindo while it runs: tells it which window is active and whether it is "
         "full screen.\nvar receiver = " +
         receiver.dump() + ";\n" + SCRIPT_BODY;
}

ActiveWindowInfo kwin_reading(bool fullscreen, const std::string& resource_class,
                              const std::string& caption) {
  ActiveWindowInfo info;
  info.cls = resource_class;
  info.title = caption;
  // Only the flag is suppressed for our own windows; class and title are still reported, and win
  // keeps its 0.
  info.fs = fullscreen && !is_own_window(resource_class);
  return info;
}

bool names_kde(const char* current_desktop) {
  // A null value reads as an empty list, which gives false. Whole names are compared: "ubuntu:KDE"
  // yields "ubuntu", then "KDE" and true, while "KDE5" would not match.
  std::istringstream names(current_desktop ? current_desktop : "");
  std::string name;
  while (std::getline(names, name, ':'))
    if (name == "KDE") return true;
  return false;
}

}  // namespace rewindo

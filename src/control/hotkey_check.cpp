/*
 * Parses key texts such as "shift + F8" and decides which of the user's extra rows may be bound.
 * Each row goes through parse_key and a series of refusals, then its key name is resolved to a key
 * code by the caller's `code_of`. The resulting binding goes into a set shared by the whole check,
 * which starts with the program's own keys, so a row loses to those and to earlier rows.
 * x_key_code can serve as that lookup: it asks a live X server through library functions found at
 * run time.
 */
#include "control/hotkey_check.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "control/hotkeys.h"
#include "core/text.h"

// Types and prototypes only: the library itself is opened at run time.
#include <X11/Xlib.h>

namespace rewindo {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // The parameters are unsigned because std::tolower is undefined for negative char values, which
  // UTF-8 text can contain.
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

std::optional<std::string> canonical_modifier(std::string_view name) {
  struct Alias {
    std::string_view name, canonical;
  };
  // Aliases of one modifier share a canonical name, so "super" and "mod4" count as the same.
  // "ctrl" is not listed, so parse_key refuses "ctrl + F8".
  static constexpr Alias ALIASES[] = {{"shift", "shift"}, {"control", "control"},
                                      {"alt", "mod1"},    {"mod1", "mod1"},
                                      {"mod4", "mod4"},   {"super", "mod4"}};
  for (const Alias& alias : ALIASES)
    if (equals_ignoring_case(name, alias.name)) return std::string(alias.canonical);
  return std::nullopt;
}

// Key symbol names are letters, digits and "_": nothing that could break the daemon's file.
bool is_key_name(std::string_view name) {
  // all_of is true for an empty range, so emptiness needs its own test.
  return !name.empty() && std::ranges::all_of(name, [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '_';
  });
}

// Returns at least one part, which parse_key relies on: "F8" gives {"F8"}, and "shift +" gives
// {"shift", ""}, whose empty key name is then refused.
std::vector<std::string> split_on_plus(std::string_view text) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t plus = text.find('+'); plus != std::string_view::npos;
       from = plus + 1, plus = text.find('+', from))
    parts.push_back(trim(text.substr(from, plus - from)));
  parts.push_back(trim(text.substr(from)));
  return parts;
}

// Keys that only change other keys: bound alone, they never fire.
bool is_modifier_key(std::string_view name) {
  static constexpr std::string_view MODIFIER_KEYS[] = {
      "Shift_L", "Shift_R", "Control_L",        "Control_R",        "Alt_L",
      "Alt_R",   "Meta_L",  "Meta_R",           "Super_L",          "Super_R",
      "Hyper_L", "Hyper_R", "ISO_Level3_Shift", "ISO_Level5_Shift", "Mode_switch"};
  // Case matters here, as it does in X key symbol names.
  return std::ranges::find(MODIFIER_KEYS, name) != std::end(MODIFIER_KEYS);
}

// Control + alt + F1 to F12 switch the virtual terminal before any program sees them.
bool switches_terminal(const KeyChord& chord) {
  const auto has = [&chord](std::string_view modifier) {
    return std::ranges::find(chord.modifiers, modifier) != chord.modifiers.end();
  };
  // Further modifiers do not lift the refusal: shift + control + alt + F1 counts too. Alt is
  // looked up by its canonical name, mod1.
  if (!has("control") || !has("mod1")) return false;
  for (int n = 1; n <= 12; ++n)
    if (chord.key == "F" + std::to_string(n)) return true;
  return false;
}

// "Atalho 2 (shift + F13): tecla desconhecida", on one line whatever the key holds.
std::string refusal(size_t row, const std::string& key, std::string_view reason) {
  std::string text = "Atalho " + std::to_string(row + 1);
  if (!key.empty()) text += " (" + one_line(key) + ")";
  return text + ": " + std::string(reason);
}

}  // namespace

std::optional<KeyChord> parse_key(std::string_view text) {
  std::vector<std::string> parts = split_on_plus(text);
  KeyChord chord;
  chord.key = parts.back();
  if (!is_key_name(chord.key)) return std::nullopt;
  parts.pop_back();
  // The set sorts the modifiers and drops repeats, so "super + shift + mod4 + F8" yields mod4,
  // shift. binding_of needs this fixed order to give equal chords equal texts.
  std::set<std::string> modifiers;
  for (const std::string& part : parts) {
    auto modifier = canonical_modifier(part);
    if (!modifier) return std::nullopt;
    modifiers.insert(std::move(*modifier));
  }
  chord.modifiers.assign(modifiers.begin(), modifiers.end());
  return chord;
}

std::string chord_text(const KeyChord& chord) {
  std::string text;
  for (const std::string& modifier : chord.modifiers) text += modifier + " + ";
  return text + chord.key;
}

namespace {

// What the X server sees of a binding: its modifiers and its key code.
std::optional<std::string> binding_of(const KeyChord& chord, const KeyCodeOf& code_of) {
  // If F8 has key code 74, "shift + F8" becomes "shift+74".
  const auto code = code_of(chord.key);
  if (!code) return std::nullopt;
  std::string text;
  for (const std::string& modifier : chord.modifiers) text += modifier + "+";
  return text + std::to_string(*code);
}

// Why the row cannot be bound, or nothing; a row that can takes its binding from `taken`.
std::optional<std::string> refusal_reason(const std::string& key, long long seconds,
                                          const KeyCodeOf& code_of, std::set<std::string>& taken) {
  if (key.empty()) return "sem tecla";
  const auto chord = parse_key(key);
  if (!chord) return "tecla desconhecida";
  if (is_modifier_key(chord->key)) return "tecla modificadora sozinha nunca dispara";
  if (switches_terminal(*chord)) return "ctrl + alt + F1 a F12 trocam o terminal do sistema";
  const auto binding = binding_of(*chord, code_of);
  if (!binding) return "tecla desconhecida";
  if (seconds < EXTRA_SECONDS_LOW || seconds > EXTRA_SECONDS_HIGH)
    return "duração fora de 1 a " + std::to_string(EXTRA_SECONDS_HIGH) + " s";
  // This insertion has to stay the last test: a row refused for its duration must not reserve the
  // key against a later valid row.
  if (!taken.insert(*binding).second) return "tecla já usada";
  return std::nullopt;
}

}  // namespace

CheckedHotkeys check_extra_hotkeys(const std::vector<ExtraHotkey>& rows, const KeyCodeOf& code_of) {
  CheckedHotkeys checked;
  std::set<std::string> taken;
  // The dereference relies on each entry of OWN_BINDINGS being a key that parse_key accepts. One
  // without a key code reserves nothing.
  for (const Binding& own : OWN_BINDINGS)
    if (auto binding = binding_of(*parse_key(own.key), code_of)) taken.insert(std::move(*binding));
  for (size_t row = 0; row < rows.size(); ++row) {
    const std::string key = trim(rows[row].key);
    if (const auto reason = refusal_reason(key, rows[row].seconds, code_of, taken))
      checked.refusals.push_back(refusal(row, key, *reason));
    else
      checked.accepted.push_back({key, rows[row].seconds});
  }
  return checked;
}

std::optional<unsigned> x_key_code(const std::string& name, const std::string& library) {
  void* lib = open_x11(library);
  decltype(&::XOpenDisplay) open_display = nullptr;
  decltype(&::XStringToKeysym) string_to_keysym = nullptr;
  decltype(&::XKeysymToKeycode) keysym_to_keycode = nullptr;
  decltype(&::XCloseDisplay) close_display = nullptr;
  if (!lib || !look_up(lib, "XOpenDisplay", open_display) ||
      !look_up(lib, "XStringToKeysym", string_to_keysym) ||
      !look_up(lib, "XKeysymToKeycode", keysym_to_keycode) ||
      !look_up(lib, "XCloseDisplay", close_display))
    return std::nullopt;
  // This needs no display, so a name that is no key symbol is turned down before a connection is
  // opened.
  const KeySym symbol = string_to_keysym(name.c_str());
  if (symbol == NoSymbol) return std::nullopt;
  Display* dpy = open_display(nullptr);
  if (!dpy) return std::nullopt;
  const unsigned code = keysym_to_keycode(dpy, symbol);
  close_display(dpy);
  // Zero means that no key of the current keyboard mapping produces the symbol, even though its
  // name is valid.
  if (code == 0) return std::nullopt;
  return code;
}

}  // namespace rewindo

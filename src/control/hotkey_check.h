// Checks the extra hot keys before they reach the settings and the key daemon: the xbindkeys
// syntax ("shift + F8"), a key name the X server knows, and a key bound only once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/x11_library.h"

namespace rewindo {

// A key in xbindkeys syntax: "+"-separated modifiers (shift, control, alt or mod1, mod4 or
// super, any case) and then a key name.
struct KeyChord {
  std::vector<std::string> modifiers;  // canonical names, sorted, each once
  std::string key;                     // as written
};
// Absent when the text is not of that form.
std::optional<KeyChord> parse_key(std::string_view text);
// The chord as xbindkeys reads it, on one line: "control + mod4 + KP_1".
std::string chord_text(const KeyChord& chord);

// The X server's key code of a key name (such as "F8", "a" or "KP_1"), absent for a name it does
// not know. "a" and "A" name the same key, as xbindkeys binds them.
using KeyCodeOf = std::function<std::optional<unsigned>(const std::string& name)>;

struct CheckedHotkeys {
  std::vector<ExtraHotkey> accepted;  // in their order, trimmed
  // One line per refused row, for the user: "Atalho 2 (shift + F13): tecla desconhecida".
  std::vector<std::string> refusals;
};
// The rows that may be bound. Two rows bind the same key when their modifiers and key codes
// are the same, whatever their order and case; of those the first is kept. F8, F7 and F9 are
// taken. Keys that never reach us are refused: a modifier key alone (such as "Shift_L") and
// control + alt + F1 to F12, which switch the virtual terminal.
CheckedHotkeys check_extra_hotkeys(const std::vector<ExtraHotkey>& rows, const KeyCodeOf& code_of);

// Asks the X server of $DISPLAY for the key of a key symbol's name. Without the library or a
// display no name is known.
std::optional<unsigned> x_key_code(const std::string& name,
                                   const std::string& library = X11_LIBRARY);

}  // namespace rewindo

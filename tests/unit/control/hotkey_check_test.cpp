/*
 * Checks the path from a typed key text to an accepted or refused hotkey row. parse_key turns text
 * into a chord of canonical modifiers and one key, chord_text writes it back, and
 * check_extra_hotkeys judges a whole list of rows against a key lookup passed in as a function.
 * Most tests use the small fixed lookup code_of, so they need no display; the last one tries
 * x_key_code on a private X server.
 */
#include "control/hotkey_check.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "core/text.h"
#include "support/test_env.h"

namespace rewindo {
namespace {

TEST(KeyChord, ModifiersAreReadInAnyOrderAndCase) {
  using Modifiers = std::vector<std::string>;
  // Modifiers come out under one name each (alt as mod1, super as mod4), without repeats and in a
  // fixed order, so equal chords compare equal. The key keeps its typed case: "Shift+f8" gives
  // "f8", which a lookup may then not know.
  const std::tuple<std::string, Modifiers, std::string> cases[] = {
      {"F8", {}, "F8"},
      {"shift + F8", {"shift"}, "F8"},
      {"Shift+f8", {"shift"}, "f8"},
      {" control + shift + KP_1 ", {"control", "shift"}, "KP_1"},
      {"SHIFT + Control + KP_1", {"control", "shift"}, "KP_1"},
      {"alt + a", {"mod1"}, "a"},
      {"Mod1 + a", {"mod1"}, "a"},
      {"super + plus", {"mod4"}, "plus"},
      {"mod4 + shift + shift + F10", {"mod4", "shift"}, "F10"},
  };
  for (const auto& [text, modifiers, key] : cases) {
    const auto chord = parse_key(text);
    ASSERT_TRUE(chord) << text;
    EXPECT_EQ(chord->modifiers, modifiers) << text;
    EXPECT_EQ(chord->key, key) << text;
  }
}

TEST(KeyChord, OtherFormsAreNotKeys) {
  // The key must come last and each part needs a plus between, so "F8 + shift" and "shift F8" both
  // fail. Quotes and embedded commands must fail too, because a chord's text ends up in the
  // xbindkeys configuration.
  for (const char* text : {"", " ", "+", "shift +", "+ F8", "shift F8", "hyper + F8", "F8 + shift",
                           "c:74", "\"F8\"", "F8\n\"rm -rf ~\"", "shift ++ F8"})
    EXPECT_FALSE(parse_key(text)) << text;
}

// The keyboard of the tests: these names only; "a" and "A" are one key.
std::optional<unsigned> code_of(const std::string& name) {
  // "a" and "A" share code 38, which lets the rows below clash by code although their names
  // differ. Lower-case "f9" is absent, so it reads as unknown.
  static const std::map<std::string, unsigned> codes = {
      {"F1", 67},   {"F7", 73},      {"F8", 74},         {"F9", 75},
      {"F10", 76},  {"F12", 96},     {"a", 38},          {"A", 38},
      {"KP_1", 87}, {"Shift_L", 50}, {"Control_R", 105}, {"ISO_Level3_Shift", 92}};
  const auto found = codes.find(name);
  return found == codes.end() ? std::nullopt : std::optional<unsigned>(found->second);
}

TEST(ExtraHotkeys, EachRowIsAcceptedOrRefusedWithItsReason) {
  struct Case {
    ExtraHotkey row;
    std::string refusal;  // empty: accepted; else the reason, after the row's name
  };
  const std::string switches_terminal = ": ctrl + alt + F1 a F12 trocam o terminal do sistema";
  // Row order matters: an accepted row takes its chord for the rows after it, and a refused one
  // does not. F10 with 0 or 601 seconds is refused, so F10 with 5 seconds still passes, while
  // "SHIFT+F8" clashes with the first row. Plain F8 is refused from the start because the
  // program's own keys count as used.
  const Case cases[] = {
      {{"shift + F8", 30}, ""},
      {{"  control + a ", 1}, ""},
      {{"super + F10", 600}, ""},
      {{"shift + F13", 10}, "(shift + F13): tecla desconhecida"},
      {{"shift F8", 10}, "(shift F8): tecla desconhecida"},
      {{"hyper + a", 10}, "(hyper + a): tecla desconhecida"},
      {{"", 10}, ": sem tecla"},
      {{"  ", 10}, ": sem tecla"},
      {{"F8", 10}, "(F8): tecla já usada"},
      {{"f9", 10}, "(f9): tecla desconhecida"},  // key names are case-sensitive
      {{"shift + F7 ", 10}, ""},
      {{"F8 ", 10}, "(F8): tecla já usada"},
      {{"Control + A", 10}, "(Control + A): tecla já usada"},  // the key of "control + a"
      {{"F7 + Shift", 10}, "(F7 + Shift): tecla desconhecida"},
      {{"F8 + shift", 10}, "(F8 + shift): tecla desconhecida"},
      {{"F10", 0}, "(F10): duração fora de 1 a 600 s"},
      {{"F10", 601}, "(F10): duração fora de 1 a 600 s"},
      {{"F10", 5}, ""},  // the refusals above left it free
      {{"SHIFT+F8", 10}, "(SHIFT+F8): tecla já usada"},
      {{"Shift + Super + a", 10}, ""},
      {{"mod4+shift+A", 10}, "(mod4+shift+A): tecla já usada"},
      // Keys that never reach the daemon: the terminal switches and a modifier alone.
      {{"control + alt + F1", 10}, "(control + alt + F1)" + switches_terminal},
      {{"Mod1 + Control + F12", 10}, "(Mod1 + Control + F12)" + switches_terminal},
      {{"control + alt + shift + F1", 10}, "(control + alt + shift + F1)" + switches_terminal},
      {{"control + F1", 10}, ""},
      {{"alt + F12", 10}, ""},
      {{"Shift_L", 10}, "(Shift_L): tecla modificadora sozinha nunca dispara"},
      {{"shift + Control_R", 10}, "(shift + Control_R): tecla modificadora sozinha nunca dispara"},
      {{"ISO_Level3_Shift", 10}, "(ISO_Level3_Shift): tecla modificadora sozinha nunca dispara"},
      // A line break in the text: the key is read, the message stays one line.
      {{"control +\nKP_1", 10}, ""},
      {{"shift +\nF13", 10}, R"((shift +\nF13): tecla desconhecida)"},
  };
  std::vector<ExtraHotkey> rows;
  std::vector<ExtraHotkey> accepted;
  std::vector<std::string> refusals;
  for (const Case& c : cases) {
    rows.push_back(c.row);
    if (c.refusal.empty()) {
      // Accepted rows keep the typed text apart from outer spaces: "  control + a " becomes
      // "control + a", and an inner line break stays.
      accepted.push_back({trim(c.row.key), c.row.seconds});
    } else {
      // The number is the row's one-based place in the full list, refused rows included; it is
      // read after the push, so the first empty key, in seventh place, gives "Atalho 7: sem
      // tecla".
      const std::string name = "Atalho " + std::to_string(rows.size());
      refusals.push_back(name + (c.refusal.starts_with(":") ? "" : " ") + c.refusal);
    }
  }
  // All rows go through one call, since clashes between rows show up only when they are checked
  // together.
  const CheckedHotkeys checked = check_extra_hotkeys(rows, code_of);
  EXPECT_EQ(checked.accepted, accepted);
  EXPECT_EQ(checked.refusals, refusals);
}

TEST(KeyChord, ItsTextIsOneLineOfCanonicalNames) {
  // Any white space around the plus signs is dropped, line breaks included, and the modifiers come
  // out as control, mod1, mod4, shift.
  const std::pair<std::string, std::string> cases[] = {
      {"F8", "F8"},
      {" Shift+f8 ", "shift + f8"},
      {"super + Alt + a", "mod1 + mod4 + a"},
      {"SHIFT +\ncontrol\t+\r\nKP_1", "control + shift + KP_1"},
  };
  for (const auto& [text, chord] : cases) {
    const auto parsed = parse_key(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(chord_text(*parsed), chord) << text;
  }
}

// The real lookup, on a display of its own and then without one.
TEST(ExtraHotkeys, TheXServerKnowsRealKeyNamesOnly) {
  {
    test::XSession x;
    EXPECT_TRUE(x_key_code("F8"));
    EXPECT_TRUE(x_key_code("KP_1"));
    // Upper and lower case are the same physical key, so they must give one code; the clash check
    // relies on that.
    EXPECT_EQ(x_key_code("a"), x_key_code("A"));
    EXPECT_NE(x_key_code("a"), x_key_code("b"));
    EXPECT_FALSE(x_key_code("NoSuchKey"));
    // The second argument names the X library to load; when it cannot be loaded the lookup gives
    // no code instead of failing.
    EXPECT_FALSE(x_key_code("F8", "libNoSuchX11.so"));
  }
  ::setenv("DISPLAY", ":65000", 1);  // nobody serves it
  EXPECT_FALSE(x_key_code("F8"));
}

}  // namespace
}  // namespace rewindo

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
  for (const char* text : {"", " ", "+", "shift +", "+ F8", "shift F8", "hyper + F8", "F8 + shift",
                           "c:74", "\"F8\"", "F8\n\"rm -rf ~\"", "shift ++ F8"})
    EXPECT_FALSE(parse_key(text)) << text;
}

// The keyboard of the tests: these names only; "a" and "A" are one key.
std::optional<unsigned> code_of(const std::string& name) {
  static const std::map<std::string, unsigned> codes = {
      {"F7", 73}, {"F8", 74}, {"F9", 75}, {"F10", 76}, {"a", 38}, {"A", 38}, {"KP_1", 87}};
  const auto found = codes.find(name);
  return found == codes.end() ? std::nullopt : std::optional<unsigned>(found->second);
}

TEST(ExtraHotkeys, EachRowIsAcceptedOrRefusedWithItsReason) {
  struct Case {
    ExtraHotkey row;
    std::string refusal;  // empty: accepted
  };
  const Case cases[] = {
      {{"shift + F8", 30}, ""},
      {{"  control + a ", 1}, ""},
      {{"super + F10", 600}, ""},
      {{"shift + F13", 10}, "Tecla desconhecida: shift + F13"},
      {{"shift F8", 10}, "Tecla desconhecida: shift F8"},
      {{"hyper + a", 10}, "Tecla desconhecida: hyper + a"},
      {{"", 10}, "Atalho sem tecla"},
      {{"  ", 10}, "Atalho sem tecla"},
      {{"F8", 10}, "Tecla já usada: F8"},
      {{"f9", 10}, "Tecla desconhecida: f9"},  // key names are case-sensitive
      {{"shift + F7 ", 10}, ""},
      {{"F8 ", 10}, "Tecla já usada: F8"},
      {{"Control + A", 10}, "Tecla já usada: Control + A"},  // the key of "control + a"
      {{"F7 + Shift", 10}, "Tecla desconhecida: F7 + Shift"},
      {{"F8 + shift", 10}, "Tecla desconhecida: F8 + shift"},
      {{"F10", 0}, "Duração fora de 1 a 600 s: F10"},
      {{"F10", 601}, "Duração fora de 1 a 600 s: F10"},
      {{"F10", 5}, ""},  // the refusals above left it free
      {{"SHIFT+F8", 10}, "Tecla já usada: SHIFT+F8"},
      {{"Shift + Super + a", 10}, ""},
      {{"mod4+shift+A", 10}, "Tecla já usada: mod4+shift+A"},
  };
  std::vector<ExtraHotkey> rows;
  std::vector<ExtraHotkey> accepted;
  std::vector<std::string> refusals;
  for (const Case& c : cases) {
    rows.push_back(c.row);
    if (c.refusal.empty())
      accepted.push_back({trim(c.row.key), c.row.seconds});
    else
      refusals.push_back(c.refusal);
  }
  const CheckedHotkeys checked = check_extra_hotkeys(rows, code_of);
  EXPECT_EQ(checked.accepted, accepted);
  EXPECT_EQ(checked.refusals, refusals);
}

// The real lookup, on a display of its own and then without one.
TEST(ExtraHotkeys, TheXServerKnowsRealKeyNamesOnly) {
  {
    test::XSession x;
    EXPECT_TRUE(x_key_code("F8"));
    EXPECT_TRUE(x_key_code("KP_1"));
    EXPECT_EQ(x_key_code("a"), x_key_code("A"));
    EXPECT_NE(x_key_code("a"), x_key_code("b"));
    EXPECT_FALSE(x_key_code("NoSuchKey"));
    EXPECT_FALSE(x_key_code("F8", "libNoSuchX11.so"));
  }
  ::setenv("DISPLAY", ":65000", 1);  // nobody serves it
  EXPECT_FALSE(x_key_code("F8"));
}

}  // namespace
}  // namespace rewindo

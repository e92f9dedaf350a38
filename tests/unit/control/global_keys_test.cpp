/*
 * Checks how typed key texts become portal triggers, how the shortcut list grows from the fixed
 * keys plus the extra rows, and how the manual binding line quotes its command. The trigger test
 * goes through parse_key first, as portal_trigger takes a parsed chord.
 */
#include "control/global_keys.h"

#include <gtest/gtest.h>

namespace rewindo {
namespace {

TEST(PortalTrigger, WritesModifiersInTheShortcutsFormat) {
  // Triggers list modifiers as CTRL, ALT, SHIFT, LOGO whatever the typed order, with mod1 read as
  // ALT and mod4 as LOGO; the key keeps its case, so the last "a" stays lower case.
  const std::pair<const char*, const char*> cases[] = {
      {"F8", "F8"},
      {"shift + F8", "SHIFT+F8"},
      {"Super + control + KP_1", "CTRL+LOGO+KP_1"},
      {"alt + shift + a", "ALT+SHIFT+a"},
      {"mod1 + mod4 + control + shift + Home", "CTRL+ALT+SHIFT+LOGO+Home"},
  };
  for (const auto& [key, trigger] : cases) {
    const auto chord = parse_key(key);
    ASSERT_TRUE(chord) << key;
    EXPECT_EQ(portal_trigger(*chord), trigger) << key;
  }
}

TEST(PortalShortcuts, OwnKeysFirstThenEachValidExtraKey) {
  const auto shortcuts = portal_shortcuts({{"shift + F8", 10}, {"bad key!", 3}, {"super + F1", 7}});
  // Three fixed shortcuts plus the two rows that parse; "bad key!" is dropped.
  ASSERT_EQ(shortcuts.size(), 5u);
  EXPECT_EQ(shortcuts[0], (PortalShortcut{"clip", "Salvar clipe", "F8", "clip"}));
  EXPECT_EQ(shortcuts[1], (PortalShortcut{"session", "Iniciar/parar sessão", "F9", "session"}));
  EXPECT_EQ(shortcuts[2], (PortalShortcut{"screenshot", "Screenshot", "F7", "screenshot"}));
  EXPECT_EQ(shortcuts[3],
            (PortalShortcut{"extra-1", "Salvar os últimos 10 s", "SHIFT+F8", "clip:10"}));
  // Ids follow the rows, so a row left out does not shift the others' ids.
  EXPECT_EQ(shortcuts[4], (PortalShortcut{"extra-3", "Salvar os últimos 7 s", "LOGO+F1", "clip:7"}));
}

TEST(ManualBinding, QuotesTheCommandForAShell) {
  EXPECT_EQ(manual_binding_lines("/opt/my apps/rewindo", {})[0],
            "Salvar clipe: '/opt/my apps/rewindo' --action clip");
}

}  // namespace
}  // namespace rewindo

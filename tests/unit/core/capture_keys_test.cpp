/*
 * Checks the hint line and the bracketed key built from the capture key names, where an empty text
 * means an unbound key.
 */
#include "core/capture_keys.h"

#include <gtest/gtest.h>

namespace rewindo {
namespace {

TEST(CaptureHint, NamesEachBoundKeyAndLeavesOutUnboundOnes) {
  EXPECT_EQ(capture_hint(DAEMON_KEYS),
            "F8 salva o clipe • F7 screenshot • F9 grava/para sessão • feche a janela para a "
            "bandeja");
  // The empty second key takes its phrase and separator with it; the closing phrase about the tray
  // stays.
  EXPECT_EQ(capture_hint({"Ctrl+F8", "", "Print"}),
            "Ctrl+F8 salva o clipe • Print screenshot • feche a janela para a bandeja");
}

TEST(CaptureKeys, ANameTakesItsKeyInBracketsWhenBound) {
  EXPECT_EQ(with_key_in_brackets("Salvar clipe", "F8"), "Salvar clipe (F8)");
  EXPECT_EQ(with_key_in_brackets("Screenshot", ""), "Screenshot");
}

}  // namespace
}  // namespace rewindo

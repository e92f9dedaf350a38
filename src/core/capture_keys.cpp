/*
 * Builds the interface texts that mention capture keys, dropping the mention when a key is empty.
 */
#include "core/capture_keys.h"

namespace rewindo {

std::string capture_hint(const CaptureKeys& keys) {
  std::string hint;
  const auto part = [&hint](const std::string& key, const char* what) {
    // Each part brings its own trailing separator, so the closing text can follow any number of
    // them.
    if (!key.empty()) hint += key + " " + what + " • ";
  };
  part(keys.clip, "salva o clipe");
  part(keys.screenshot, "screenshot");
  part(keys.session, "grava/para sessão");
  return hint + "feche a janela para a bandeja";
}

std::string with_key_in_brackets(const std::string& name, const std::string& key) {
  return key.empty() ? name : name + " (" + key + ")";
}

}  // namespace rewindo

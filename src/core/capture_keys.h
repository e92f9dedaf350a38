// The keys that run the three captures, as the user reads them: the key daemon's own on X11, or
// those the desktop bound on Wayland. Every text that names a key takes it from here.
#pragma once

#include <string>

namespace rewindo {

// "F8", or the desktop's own "Ctrl+F8"; empty for a capture that nothing binds.
struct CaptureKeys {
  std::string clip, session, screenshot;
  bool operator==(const CaptureKeys&) const = default;
};
// The daemon's keys.
inline const CaptureKeys DAEMON_KEYS{"F8", "F9", "F7"};

// The line under the capture buttons: "F8 salva o clipe • F7 screenshot • …", leaving out what
// nothing binds.
std::string capture_hint(const CaptureKeys& keys);

// "Salvar clipe (F8)"; the name alone when no key runs it.
std::string with_key_in_brackets(const std::string& name, const std::string& key);

}  // namespace rewindo

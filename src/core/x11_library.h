// libX11 opened at run time, so that the program runs where it or a display is missing.
#pragma once

#include <dlfcn.h>

#include <string>

namespace rewindo {

inline constexpr const char* X11_LIBRARY = "libX11.so.6";

// The library, or null. It stays loaded for the life of the process (error handlers live in it).
inline void* open_x11(const std::string& name = X11_LIBRARY) {
  return ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// Sets `fn` to the library's function of that name; false when it has none.
template <typename Fn>
bool look_up(void* library, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(::dlsym(library, name));
  return fn != nullptr;
}

}  // namespace rewindo

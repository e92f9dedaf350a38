// A picture decoded for the screen, made off the main loop and shown on it.
#pragma once

#include <vector>

namespace rewindo {

// Rows of 8-bit RGB (or RGBA) pixels.
struct Picture {
  int width = 0, height = 0, stride = 0;
  bool alpha = false;
  std::vector<unsigned char> pixels;
};

}  // namespace rewindo

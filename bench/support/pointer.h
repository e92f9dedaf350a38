// The X server's pointer driven through XTest, as xdotool drives it, on a connection of its own.
// Kept apart from the GTK headers, which Xlib's macros would break.
#pragma once

struct _XDisplay;

namespace rewindo::bench {

class Pointer {
 public:
  Pointer();
  ~Pointer();
  Pointer(const Pointer&) = delete;
  Pointer& operator=(const Pointer&) = delete;

  // Returns once the server has moved the pointer to the screen position.
  void move(int x, int y);
  // Press and release of the right button, sent at once.
  void right_click();

 private:
  _XDisplay* display_;
};

}  // namespace rewindo::bench

/*
 * Motion waits in XSync until the server has processed it, while a click is only flushed, so time
 * measured from right_click() includes the server's handling.
 */
#include "support/pointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace rewindo::bench {

Pointer::Pointer() : display_(XOpenDisplay(nullptr)) {}

Pointer::~Pointer() { XCloseDisplay(display_); }

void Pointer::move(int x, int y) {
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  XSync(display_, False);
}

void Pointer::right_click() {
  XTestFakeButtonEvent(display_, 3, True, CurrentTime);
  XTestFakeButtonEvent(display_, 3, False, CurrentTime);
  XFlush(display_);
}

}  // namespace rewindo::bench

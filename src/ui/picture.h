// Pictures decoded off the main loop, shown on it.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <vector>

#include "media/picture.h"

namespace rewindo::ui {

// A pixbuf over the decoded pixels, which live as long as it does.
inline Glib::RefPtr<Gdk::Pixbuf> pixbuf_of(Picture picture) {
  auto pixels = std::make_shared<std::vector<unsigned char>>(std::move(picture.pixels));
  return Gdk::Pixbuf::create_from_data(pixels->data(), Gdk::COLORSPACE_RGB, picture.alpha, 8,
                                       picture.width, picture.height, picture.stride,
                                       [pixels](const guint8*) {});
}

}  // namespace rewindo::ui

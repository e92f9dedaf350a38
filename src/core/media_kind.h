// The three kinds of recording, each with its library subfolder and upload setting.
#pragma once

#include <optional>
#include <string>

namespace rewindo {

enum class MediaKind { Clip, Session, Screenshot };

inline const char* media_kind_name(MediaKind k) {
  switch (k) {
    case MediaKind::Clip:
      return "clip";
    case MediaKind::Session:
      return "session";
    case MediaKind::Screenshot:
      return "screenshot";
  }
  return "";
}

}  // namespace rewindo

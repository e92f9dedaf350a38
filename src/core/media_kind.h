// The three kinds of recording, each with its library subfolder and upload setting.
#pragma once

namespace rewindo {

enum class MediaKind { Clip, Session, Screenshot };

}  // namespace rewindo

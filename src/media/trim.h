// Trims: a lossless copy of a span of a video beside it, made on a worker and told by a
// notification ("Corte salvo", "Falha ao cortar"). The "trim:" verb and the trim dialog's
// "Salvar cópia" both come here, and share one cache of key frames.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/action_table.h"
#include "core/main_loop.h"
#include "media/key_frames.h"

namespace rewindo {

struct TrimRequest {
  double start = 0, end = 0;  // seconds
  std::string path;           // last in the text, so that it may hold ':'
};

// "{start}:{end}:{path}", the text after "trim:", with the path of a library file (see
// ActionTable::library_file); the span is checked by the cut.
Read<TrimRequest> read_trim_request(std::string_view rest, const ActionTable& table);

class Trimmer {
 public:
  // `saved` hears each new copy on the worker that made it: a new recording. `loop` serves the
  // key frame cache's fetches.
  Trimmer(std::function<void(const std::string& copy)> saved, MainLoop& loop);

  // The verb "trim:{start}:{end}:{path}".
  void add_verbs(ActionTable& table);
  // Main loop: the copy is made on a worker.
  void trim_later(const std::string& path, double start, double end);
  // Any thread.
  KeyFrameCache& key_frames() { return key_frames_; }

 private:
  void trim(const std::string& path, double start, double end);

  std::function<void(const std::string&)> saved_;
  KeyFrameCache key_frames_;
};

}  // namespace rewindo

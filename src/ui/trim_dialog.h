// "Cortar clipe": the span of a video to copy, chosen on two scales over its length, with the
// frame where the copy will begin. Not modal; the application keeps one per file. While it is
// open it reads the video as long as that takes, and tells when the file goes.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/process.h"
#include "media/key_frames.h"
#include "media/picture.h"
#include "media/trim_plan.h"
#include "ui/main_loop.h"

namespace rewindo::ui {

class TrimDialog : public Gtk::Dialog {
 public:
  // Saves the copy of `start`..`end` seconds of the file (on a worker of its own).
  using Save = std::function<void(const std::string& path, double start, double end)>;

  // Reads the video's key frames and length through `keys` on a worker; `closed` runs once the
  // dialog has been answered or closed (and hidden), on the main loop.
  TrimDialog(Gtk::Window& parent, std::string path, KeyFrameCache& keys, Save save,
             std::function<void()> closed);
  // Ends the read of the key frames, when it still runs.
  ~TrimDialog() override;

 private:
  void build();
  void loaded(const KeyFrameCache::Found& frames, const std::string& error);
  bool file_still_there();
  void refuse(const std::string& why, const std::string& reason = "");
  void show_span();
  void request_preview(double seconds);
  void start_preview(double seconds);
  void preview_done(double seconds, std::optional<Picture> picture);
  void answer(int response);

  std::string path_;
  Save save_;
  std::function<void()> closed_;
  KeyFrameCache::Found frames_;  // null until read
  NewestWins previews_;
  std::optional<double> preview_start_;  // the start whose frame was last asked for
  std::shared_ptr<ProcessCancel> reading_ = std::make_shared<ProcessCancel>();  // the key frames

  Gtk::Grid grid_;
  Gtk::Image picture_;
  Gtk::Scale start_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Scale end_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Label span_;
  Gtk::Label reason_;
  Gtk::Button* save_button_ = nullptr;
  MainLoopInbox inbox_;  // the key frames and the preview frames
};

}  // namespace rewindo::ui

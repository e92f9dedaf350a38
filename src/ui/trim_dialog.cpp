/*
 * Runs the cutting dialog from reading the video to handing over the chosen span. The widgets are
 * built first and stay disabled while the key frames are read elsewhere; the result comes back
 * through `inbox_` and opens the scales. From then on each scale movement recomputes the span,
 * decides whether saving is possible and may ask for a new preview. `frames_` is the shared gate:
 * while it is null, no span is shown, no preview starts and nothing is saved.
 */
#include "ui/trim_dialog.h"

#include <csignal>
#include <filesystem>

#include "core/async.h"
#include "core/media_files.h"
#include "core/text.h"
#include "media/cut.h"
#include "media/frame.h"
#include "ui/main_loop.h"
#include "ui/picture.h"
#include "ui/popups.h"
#include "ui/widgets.h"

namespace rewindo::ui {

namespace {

constexpr int PREVIEW_W = 480;
constexpr int PREVIEW_H = 270;
// The dialog's margin, round its content and its buttons alike.
constexpr int MARGIN = 12;
// How often an open dialog looks whether its file is still there.
constexpr unsigned FILE_CHECK_SECONDS = 2;

// A reason of the cut as a sentence of its own: "O início precisa vir antes do fim."
std::string sentence(std::string text) {
  if (text.empty()) return text;
  // Only an ASCII first letter is raised; a text that begins with an accented UTF-8 letter keeps
  // it as it is.
  if (text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text + ".";
}

void span_scale(Gtk::Scale& scale) {
  scale.set_draw_value(false);
  scale.set_digits(1);
  scale.set_hexpand(true);
  scale.set_sensitive(false);
}

}  // namespace

TrimDialog::TrimDialog(Gtk::Window& parent, std::string path, KeyFrameCache& keys, Save save,
                       std::function<void()> closed)
    : path_(std::move(path)), save_(std::move(save)), closed_(std::move(closed)) {
  set_title("Cortar clipe — " + base_name(path_));
  set_transient_for(parent);
  set_modal(false);
  set_resizable(false);
  // Must come before any `refuse`, which uses `save_button_`, null until the buttons are added.
  build();
  on_first_response(*this, [this](int response) { answer(response); });
  if (!is_video_name(path_)) {
    refuse("Este arquivo não é um vídeo.");
    return;
  }
  span_.set_text("Lendo o vídeo…");
  keys.fetch(path_, reading_,
             inbox_.callback<KeyFrameCache::Found, std::string>(
                 [this](const KeyFrameCache::Found& frames, const std::string& error) {
                   loaded(frames, error);
                 }));
}

TrimDialog::~TrimDialog() { reading_->cancel(SIGTERM); }

void TrimDialog::build() {
  grid_.set_row_spacing(8);
  grid_.set_column_spacing(12);
  grid_.set_border_width(MARGIN);
  auto* name = label(base_name(path_), {"caption"});
  name->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
  grid_.attach(*name, 0, 0, 2, 1);
  picture_.set_size_request(PREVIEW_W, PREVIEW_H);
  grid_.attach(picture_, 0, 1, 2, 1);
  span_scale(start_);
  span_scale(end_);
  grid_.attach(*label_for(start_, "Início"), 0, 2);
  grid_.attach(start_, 1, 2);
  grid_.attach(*label_for(end_, "Fim"), 0, 3);
  grid_.attach(end_, 1, 3);
  span_.set_xalign(0);
  grid_.attach(span_, 0, 4, 2, 1);
  reason_.set_xalign(0);
  add_classes(reason_, {"dim-label"});
  grid_.attach(reason_, 0, 5, 2, 1);
  get_content_area()->pack_start(grid_);

  add_button("Cancelar", Gtk::RESPONSE_CANCEL);
  save_button_ = add_button("Salvar cópia", Gtk::RESPONSE_OK);
  save_button_->set_sensitive(false);
  set_default_response(Gtk::RESPONSE_OK);  // Enter saves
  Gtk::Widget& buttons = *get_action_area();
  buttons.set_margin_start(MARGIN);
  buttons.set_margin_end(MARGIN);
  buttons.set_margin_bottom(MARGIN);
  start_.signal_value_changed().connect([this] { show_span(); });
  end_.signal_value_changed().connect([this] { show_span(); });
  show_all();
}

void TrimDialog::loaded(const KeyFrameCache::Found& frames, const std::string& error) {
  // Checked before `error`, so that a file deleted during the read is reported as gone and not as
  // unreadable.
  if (!file_still_there()) return;
  if (!error.empty()) {
    refuse("Não foi possível ler o vídeo.", error);
    return;
  }
  if (!frames || frames->times.empty() || frames->end <= 0) {
    refuse("Este arquivo não é um vídeo.");
    return;
  }
  // The returned bool drives the timer: false, once the file is gone, ends the checks.
  Glib::signal_timeout().connect_seconds(sigc::mem_fun(*this, &TrimDialog::file_still_there),
                                         FILE_CHECK_SECONDS);
  // Set before the scales move, since `end_.set_value` fires `show_span`, which does nothing while
  // this is null.
  frames_ = frames;
  for (Gtk::Scale* scale : {&start_, &end_}) {
    scale->set_range(0, frames_->end);
    // In seconds: an arrow key moves by 1, a page key by 5.
    scale->set_increments(1, 5);
    scale->set_sensitive(true);
  }
  end_.set_value(frames_->end);
  start_.grab_focus();
  show_span();
}

// False, with the word said, once the file is gone.
bool TrimDialog::file_still_there() {
  std::error_code ec;
  // With the error code no exception is thrown, and a path whose status can't be read counts as
  // gone too.
  if (std::filesystem::exists(path_, ec)) return true;
  refuse("O arquivo não existe mais.");
  return false;
}

void TrimDialog::refuse(const std::string& why, const std::string& reason) {
  frames_ = nullptr;
  span_.set_text(why);
  reason_.set_text(reason);
  save_button_->set_sensitive(false);
  start_.set_sensitive(false);
  end_.set_sensitive(false);
}

// The span from the key frame the copy will begin on, and whether it can be saved.
void TrimDialog::show_span() {
  if (!frames_) return;
  const double start = start_.get_value(), end = end_.get_value();
  // The label starts at the snapped frame: if a start of 3.4 snaps to 2.0 and the end is 10, it
  // shows the span from 2.0 to 10. The error check below takes the scales' own values.
  const double from = snap_to_key_frame(*frames_, start).value_or(start);
  span_.set_text(end > from ? span_text(from, end) : "");
  const std::string why = span_error(start, end);
  reason_.set_text(sentence(why));
  save_button_->set_sensitive(why.empty());
  // Compares the snapped time, so moving the start without reaching another key frame asks for
  // nothing. The empty optional differs from every number, so the first call always asks.
  if (preview_start_ != from) request_preview(from);
}

void TrimDialog::request_preview(double seconds) {
  preview_start_ = seconds;
  // On false no job starts here; `preview_done` starts the next one that `finished` hands over.
  if (previews_.request(seconds)) start_preview(seconds);
}

void TrimDialog::start_preview(double seconds) {
  if (!frames_) return;  // refused meanwhile
  auto done = inbox_.callback<double, std::optional<Picture>>(
      [this](double at, std::optional<Picture> picture) { preview_done(at, std::move(picture)); });
  // The worker gets copies and never touches the dialog. It returns `seconds`, not the seek time,
  // because `wanted` is asked about the requested value.
  run_in_background("trim preview", [path = path_, seconds, at = frames_->seek_time(seconds), done] {
    done(seconds, frame_at(path, at, PREVIEW_W, PREVIEW_H));
  });
}

void TrimDialog::preview_done(double seconds, std::optional<Picture> picture) {
  // A frame that failed or is no longer wanted leaves the earlier picture, but `finished` still
  // runs so that a waiting request gets its turn.
  if (picture && previews_.wanted(seconds)) picture_.set(pixbuf_of(std::move(*picture)));
  if (const auto next = previews_.finished()) start_preview(*next);
}

void TrimDialog::answer(int response) {
  // Passes on the start as chosen, not the snapped one. `closed_` comes last because its owner
  // gives the dialog up for deletion there.
  if (response == Gtk::RESPONSE_OK && frames_)
    save_(path_, start_.get_value(), end_.get_value());
  closed_();
}

}  // namespace rewindo::ui

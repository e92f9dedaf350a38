/*
 * Leads the user through installing the recorder in one window, whose stages differ in their text
 * and in which widgets are visible. install() starts the installer with callbacks made by inbox_:
 * progress moves the bar, and the result either ends the window or shows the failed or cancelled
 * stage, from which the installation can be started again. Success and closing both lead to end(),
 * which hides the window and reports the outcome at most once.
 */
#include "ui/install_window.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "ui/look.h"
#include "ui/main_loop.h"

namespace rewindo::ui {

namespace {

constexpr const char* TITLE = "GPU Screen Recorder não encontrado";

constexpr int WIDTH = 520;  // one width in every stage: the window keeps its place and size

void wrapped(Gtk::Label& label) {
  label.set_xalign(0);
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label.set_max_width_chars(1);  // as wide as the box, however long the text
}

// Addresses in the text never break across lines, wherever their slashes fall.
void keep_addresses_whole(Gtk::Label& label) {
  // A std::string, so that find() counts bytes, the unit of Pango's indexes; positions counted in
  // characters would be wrong after an accented letter.
  const std::string text = label.get_text();
  PangoAttrList* attributes = pango_attr_list_new();
  for (size_t at = text.find("https://"); at != std::string::npos; at = text.find("https://", at)) {
    const size_t end = std::min(text.find_first_of(" \n", at), text.size());
    PangoAttribute* whole = pango_attr_allow_breaks_new(FALSE);
    whole->start_index = static_cast<guint>(at);
    whole->end_index = static_cast<guint>(end);
    // The list takes ownership of the attribute, so it is not freed here.
    pango_attr_list_insert(attributes, whole);
    at = end;
  }
  gtk_label_set_attributes(label.gobj(), attributes);
  // The label holds its own reference; this drops the one from pango_attr_list_new().
  pango_attr_list_unref(attributes);
}

}  // namespace

InstallWindow::InstallWindow(std::function<void(bool installed)> ended)
    : ended_(std::move(ended)) {
  apply_look();
  set_title(TITLE);
  if (const auto icon = icon_path()) show_icon(*this, icon->string());
  set_resizable(false);
  set_position(Gtk::WIN_POS_CENTER);
  set_border_width(18);
  heading_.set_markup(std::string("<b>") + TITLE + "</b>");
  heading_.set_xalign(0);
  box_.set_size_request(WIDTH, -1);
  for (auto* label : {&text_, &error_, &hint_, &commands_}) wrapped(*label);
  commands_.set_text(recorder_install_hint());
  keep_addresses_whole(commands_);
  commands_.set_selectable(true);
  commands_.set_can_focus(false);  // selected with the mouse; the keys stay on the buttons
  install_.get_style_context()->add_class("suggested-action");
  bar_.set_show_text(true);
  buttons_.set_layout(Gtk::BUTTONBOX_END);
  buttons_.set_spacing(6);
  for (auto* button : {&cancel_, &close_, &install_}) buttons_.add(*button);
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&heading_, &text_, &bar_, &error_,
                                                            &hint_, &commands_, &buttons_})
    box_.pack_start(*w, Gtk::PACK_SHRINK);
  add(box_);
  install_.signal_clicked().connect([this] { install(); });
  cancel_.signal_clicked().connect([this] { installer_.cancel(); });
  close_.signal_clicked().connect([this] { close_window(); });
  show_all();
  // Must follow show_all(), which would otherwise bring back the bar, the cancel button and the
  // failure labels that this stage hides.
  show_stage(Stage::Offer);
  install_.set_can_default(true);
  install_.grab_default();
}

void InstallWindow::close_window() {
  // Set before cancelling, so that on_done() ends the window instead of showing the cancelled
  // stage. With nothing running no result will come, and end() is called directly.
  closing_ = true;
  if (installer_.running())
    installer_.cancel();
  else
    end(false);
}

bool InstallWindow::on_delete_event(GdkEventAny* /*event*/) {
  close_window();
  return true;  // hidden or kept by `ended`'s owner, never destroyed under it
}

void InstallWindow::install() {
  const bool started = installer_.start(
      {.progress = inbox_.callback<double>([this](double fraction) { on_progress(fraction); }),
       .done = inbox_.callback<const InstallResult&>(
           [this](const InstallResult& result) { on_done(result); })});
  if (!started) return;
  bar_.set_fraction(0);
  bar_.set_text("0%");
  show_stage(Stage::Running);
}

void InstallWindow::on_progress(double fraction) {
  bar_.set_fraction(fraction);
  // Rounded rather than cut off: 0.426 shows as 43%, not 42%.
  bar_.set_text(std::to_string(static_cast<int>(std::lround(fraction * 100))) + "%");
}

void InstallWindow::on_done(const InstallResult& result) {
  // Tested before closing_: an installation that succeeds while the window is being closed still
  // reports true.
  if (result.ok) return end(true);
  if (closing_) return end(false);
  if (result.cancelled) return show_stage(Stage::Cancelled);
  error_.set_text("O flatpak respondeu: " + result.error);
  show_stage(Stage::Failed);
}

void InstallWindow::show_stage(Stage stage) {
  // Indexed by the value of Stage, so the texts must keep the order of its enumerators: Offer,
  // Running, Failed, Cancelled.
  static const char* const texts[] = {
      "O Rewindo grava com o GPU Screen Recorder, um Flatpak do Flathub que ainda não está "
      "instalado. Ele pode ser instalado agora, só para o seu usuário.",
      "Instalando o GPU Screen Recorder pelo Flathub…",
      "A instalação falhou.",
      "Instalação cancelada. Ela pode ser iniciada de novo.",
  };
  text_.set_text(texts[static_cast<int>(stage)]);
  const bool running = stage == Stage::Running;
  const bool failed = stage == Stage::Failed;
  bar_.set_visible(running);
  cancel_.set_visible(running);
  install_.set_visible(!running);
  close_.set_visible(!running);
  for (auto* label : {&error_, &hint_, &commands_}) label->set_visible(failed);
  (running ? cancel_ : install_).grab_focus();
}

void InstallWindow::end(bool installed) {
  if (!ended_) return;
  hide();
  // ended_ is emptied before the function runs, so a call that comes back into end() stops at the
  // check above; meanwhile the callable lives in a temporary, not in the window.
  std::exchange(ended_, {})(installed);
}

}  // namespace rewindo::ui

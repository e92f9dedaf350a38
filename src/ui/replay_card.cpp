/*
 * Lays out the replay switch, its detail line and the capture buttons, and passes the user's
 * actions to the commands. The application's state comes back through the show methods. The keys
 * and the session state are both remembered, since the session button's label is built from the
 * two together.
 */
#include "ui/replay_card.h"

#include "ui/widgets.h"

namespace rewindo::ui {

ReplayCard::ReplayCard(ReplayCommands& commands)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12), commands_(commands) {
  add_classes(*this, {"card"});
  set_border_width(16);
  set_margin_top(2);
  auto* top = hbox(10);
  top->pack_start(*label_for(switch_, "Replay buffer", {"section-title"}), false, false);
  top->pack_start(switch_, false, false);
  detail_.set_xalign(0);
  add_classes(detail_, {"dim"});
  top->pack_start(detail_, true, true, 8);
  pack_start(*top, false, false);

  auto* buttons = hbox(10);
  // The three capture labels start empty; show_keys below fills them in.
  style_button(clip_, "", "primary");
  style_button(session_, "", "secondary");
  style_button(shot_, "", "secondary");
  style_button(open_dir_, "Abrir pasta", "ghost");
  buttons->pack_start(clip_, false, false);
  buttons->pack_start(session_, false, false);
  buttons->pack_start(shot_, false, false);
  buttons->pack_end(open_dir_, false, false);
  pack_start(*buttons, false, false);
  hint_.set_xalign(0);
  add_classes(hint_, {"caption"});
  pack_start(hint_, false, false);
  show_keys(DAEMON_KEYS);

  switch_.property_active().signal_changed().connect(sigc::mem_fun(*this, &ReplayCard::on_switch));
  clip_.signal_clicked().connect([this] { commands_.capture(Capture::Clip); });
  session_.signal_clicked().connect([this] { commands_.capture(Capture::Session); });
  shot_.signal_clicked().connect([this] { commands_.capture(Capture::Screenshot); });
  open_dir_.signal_clicked().connect([this] { commands_.open_dir(); });
}

void ReplayCard::on_switch() {
  // The property's signal also fires for set_active, so the flag tells the program's moves from
  // the user's.
  if (!updating_) commands_.on_switch(switch_.get_active());
}

void ReplayCard::set_switch(bool on) {
  // The signal runs inside set_active, so the flag is needed only around that call.
  updating_ = true;
  switch_.set_active(on);
  updating_ = false;
}

void ReplayCard::show_status(const StatusView& view) {
  detail_.set_text(view.detail);
  // A view can turn the switch off but not on; going through set_switch keeps on_switch from
  // sending a command back.
  if (view.switch_off) set_switch(false);
}

namespace {

// "Salvar clipe   F8", or the name alone when no key runs it.
Glib::ustring with_key(const std::string& name, const std::string& key) {
  return key.empty() ? name : name + "   " + key;
}

}  // namespace

void ReplayCard::show_keys(const CaptureKeys& keys) {
  keys_ = keys;
  clip_.set_label(with_key("Salvar clipe", keys.clip));
  shot_.set_label(with_key("Screenshot", keys.screenshot));
  hint_.set_text(capture_hint(keys));
  // The session label carries a key too, so it is rebuilt with the state last shown.
  show_session(session_running_);
}

void ReplayCard::show_session(bool running) {
  session_running_ = running;
  session_.set_label(with_key(running ? "Parar sessão" : "Iniciar sessão", keys_.session));
  auto style = session_.get_style_context();
  // Style classes add up: unless both go first, a stopped session would keep "primary" beside
  // "secondary".
  style->remove_class("primary");
  style->remove_class("secondary");
  style->add_class(running ? "primary" : "secondary");
}

}  // namespace rewindo::ui

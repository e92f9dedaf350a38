// The cloud panel: destination and rule rows, the rule dialog, saving the panel's options,
// and the upload operations behind its buttons.
#include "core/log.h"
#include "core/text.h"
#include "ui/app.h"
#include "ui/main_loop.h"
#include "ui/widgets.h"

namespace rewindo::ui {

// The result tells the caller whether the change ran to its end, so a caller can stop before it
// clears a field or announces success. Exceptions derived from std::exception end here; other
// types pass through.
bool App::saving(const std::function<void()>& change) {
  try {
    change();
    return true;
  } catch (const std::exception& e) {
    notify_save_error(e);
    return false;
  }
}

void App::maybe_upload(const std::optional<std::string>& path, MediaKind kind, const AppName& app) {
  uploads.maybe_upload(path, kind, app);
}

void App::upload_existing() { uploads.upload_existing(); }

void App::upload_selected() { uploads.upload_selected(selected); }

bool App::_queue_tick() { return uploads.queue_tick(); }

// Blank text returns without a message. The entry is cleared only once the destination is in, so
// text that was refused or could not be saved stays there to be corrected.
void App::ui_add_target() {
  const std::string remote = trim(entry_remote.get_text().raw());
  if (remote.empty()) return;
  // Separates two outcomes: a failed save makes saving() return false after reporting it, while a
  // change that runs but adds nothing leaves this false and gets its own message.
  bool added = false;
  if (!saving([&] { added = destinations.add_target(remote); })) return;
  if (!added) {
    notify("Destinos", "já existe ou vazio");
    return;
  }
  entry_remote.set_text("");
  rebuild_targets();
  update_space();
  notify("Destino adicionado", remote);
}

void App::ui_target_toggle(const std::string& remote, const std::string& flag, bool value) {
  // Any text other than "default" selects the Enabled flag; the rows pass just "default" and
  // "enabled".
  const TargetFlag which = flag == "default" ? TargetFlag::Default : TargetFlag::Enabled;
  saving([&] { destinations.set_target_flag(remote, which, value); });
}

void App::ui_remove_target(const std::string& remote) {
  saving([&] { destinations.remove_target(remote); });
  // Runs whether or not the save worked, so the rows are drawn again from what the destinations
  // now hold.
  rebuild_targets();
  update_space();
}

void App::ui_remove_rule(const std::string& app) {
  saving([&] { destinations.remove_rule(app); });
  rebuild_rules();
}

void App::rule_for_current() {
  const auto prompt = destinations.rule_prompt();
  if (!prompt) return;
  Gtk::Dialog dialog("Regra por app", win, true);
  dialog.set_default_size(460, -1);
  auto* area = dialog.get_content_area();
  area->set_border_width(14);
  area->set_spacing(8);
  area->pack_start(*label("Destinos para: " + prompt->app), false, false);
  std::vector<Gtk::CheckButton*> boxes;
  for (const auto& choice : prompt->choices) {
    auto* box = Gtk::manage(new Gtk::CheckButton(choice.remote));
    box->set_active(choice.ticked);
    area->pack_start(*box, false, false);
    boxes.push_back(box);
  }
  dialog.add_button("Cancelar", Gtk::RESPONSE_CANCEL);
  dialog.add_button("Salvar", Gtk::RESPONSE_ACCEPT);
  dialog.show_all();
  // Blocks in a nested main loop until the dialog is answered, so other main-loop work can run
  // meanwhile.
  const int answer = dialog.run();
  std::vector<std::string> ticked;
  // The boxes were added in the order of the choices, so index i names the same remote in both.
  // With choices a, b, c and the first and third ticked, the result is {a, c}.
  for (size_t i = 0; i < boxes.size(); ++i)
    if (boxes[i]->get_active()) ticked.push_back(prompt->choices[i].remote);
  dialog.hide();
  // Closing the dialog by its title bar gives another response than ACCEPT, so it counts as
  // cancelling. Accepting with nothing ticked still saves, with an empty list.
  if (answer != Gtk::RESPONSE_ACCEPT) return;
  saving([&] { destinations.save_rule(prompt->app, ticked); });
  rebuild_rules();
}

// The handlers keep their own copy of the remote's name, because the row outlives the reference it
// was built from.
Gtk::Box* App::target_row(const Target& target) {
  auto* row = hbox(6);
  auto* name = label(target.remote);
  name->set_hexpand(true);
  // A long name is cut at its end instead of pushing the row's controls out of view.
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  row->pack_start(*name, true, true);
  auto* enabled = Gtk::manage(new Gtk::CheckButton("Ativo"));
  auto* is_default = Gtk::manage(new Gtk::CheckButton("Padrão"));
  enabled->set_active(target.enabled);
  is_default->set_active(target.is_default);
  // Connected after the initial state, so building a row changes nothing.
  enabled->signal_toggled().connect([this, enabled, remote = target.remote] {
    ui_target_toggle(remote, "enabled", enabled->get_active());
  });
  is_default->signal_toggled().connect([this, is_default, remote = target.remote] {
    ui_target_toggle(remote, "default", is_default->get_active());
  });
  auto* remove = Gtk::manage(new Gtk::Button());
  style_button(*remove, "Remover", "ghost");
  // The row is destroyed by the rebuild that removal triggers: leave the handler first.
  remove->signal_clicked().connect([this, remote = target.remote] {
    post_to_main([this, remote] { ui_remove_target(remote); });
  });
  row->pack_start(*enabled, false, false);
  row->pack_start(*is_default, false, false);
  row->pack_start(*remove, false, false);
  return row;
}

// Entries that are not strings are skipped: ["a", 3, "b"] is shown as "a, b" after the arrow, and
// an empty list as "não enviar".
Gtk::Box* App::rule_row(const std::string& app, const Json& remotes) {
  std::vector<std::string> names;
  for (const auto& r : remotes)
    if (r.is_string()) names.push_back(r.get<std::string>());
  auto* row = hbox(6);
  auto* text = label(app + " → " + (names.empty() ? "não enviar" : join(names, ", ")));
  text->set_hexpand(true);
  text->set_ellipsize(Pango::ELLIPSIZE_END);
  row->pack_start(*text, true, true);
  auto* remove = Gtk::manage(new Gtk::Button());
  style_button(*remove, "Remover", "ghost");
  // Posted because ui_remove_rule rebuilds the box and destroys this button, which must not happen
  // inside its own handler.
  remove->signal_clicked().connect(
      [this, app] { post_to_main([this, app] { ui_remove_rule(app); }); });
  row->pack_start(*remove, false, false);
  return row;
}

namespace {

void clear_box(Gtk::Box& box) {
  // get_children returns a separate list, so removing a child does not disturb the loop.
  for (auto* child : box.get_children()) {
    box.remove(*child);
    delete child;
  }
}

}  // namespace

void App::rebuild_targets() {
  clear_box(targets_box);
  // Rebuilding the destinations redraws the rules too, so callers need not do both.
  rebuild_rules();
  for (const auto& target : destinations.targets()) targets_box.pack_start(*target_row(target));
  targets_box.show_all();
}

void App::rebuild_rules() {
  clear_box(rules_box);
  const Json rules = cfg.get("rules");
  // A setting that is not an object leaves the box empty; a rule whose value is not an array is
  // drawn as an empty list.
  if (rules.is_object())
    for (const auto& [app, remotes] : rules.items())
      rules_box.pack_start(*rule_row(app, remotes.is_array() ? remotes : Json::array()));
  rules_box.show_all();
}

void App::apply_cloud() {
  cfg.set("cloud_enabled", chk_cloud.get_active());
  // Text still in the entry is added as a destination along with the options, without the add
  // button being pressed.
  if (const std::string remote = trim(entry_remote.get_text().raw()); !remote.empty()) {
    saving([&] { destinations.add_target(remote); });
    entry_remote.set_text("");
    rebuild_targets();
  }
  cfg.set("cloud_clips", chk_c_clips.get_active());
  cfg.set("cloud_sessions", chk_c_sess.get_active());
  cfg.set("cloud_screens", chk_c_shots.get_active());
  cfg.set("cloud_delete", chk_c_delete.get_active());
  // A failed save has already been reported, so the success message and the uploader start are
  // skipped.
  if (!saving([&] { save_cfg(cfg); })) return;
  post_to_main([this] { refresh_library(); });
  const bool any = !destinations.targets().empty();
  notify("Nuvem", any ? "configuração salva" : "adicione um destino");
  // The uploader starts only when the stored switch is on and the list has a destination; with
  // none, the options are still saved and the message asks for one.
  if (cfg.get_bool("cloud_enabled", false) && any) uploads.start_uploader();
  update_space();
}

// The library grid and the storage line are filled by later parts of the window; until then
// these signals have no listener.
bool App::refresh_library() { return false; }
void App::update_space() {}

}  // namespace rewindo::ui

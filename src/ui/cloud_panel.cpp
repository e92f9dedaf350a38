/*
 * Builds the foldable cloud section of the window and turns its clicks into calls on
 * CloudCommands; the uploads, logins and saving themselves happen behind that interface. load_from
 * and apply_to copy the plain settings between Config and the widgets, while show_targets and
 * show_rules replace the rows of the two lists. A removal is posted to the main loop, because the
 * rebuild that follows destroys the button that was clicked. ask_rule stands apart: it runs its
 * own modal dialog and returns the choice to its caller.
 */
#include "ui/cloud_panel.h"

#include "core/text.h"
#include "ui/main_loop.h"
#include "ui/widgets.h"

namespace rewindo::ui {

namespace {

// get_children() returns a separate list, so taking children out during the loop is fine. remove()
// only detaches a row; the delete frees it together with the widgets inside it.
void clear_box(Gtk::Box& box) {
  for (auto* child : box.get_children()) {
    box.remove(*child);
    delete child;
  }
}

Gtk::Button* remove_button() {
  auto* remove = Gtk::manage(new Gtk::Button());
  style_button(*remove, "Remover", "ghost");
  return remove;
}

// Takes the free width and cuts a long text with an ellipsis; otherwise a long remote name would
// set the minimum width of the panel.
Gtk::Label* row_text(const std::string& text) {
  auto* l = label(text);
  l->set_hexpand(true);
  l->set_ellipsize(Pango::ELLIPSIZE_END);
  return l;
}

}  // namespace

// The handlers connected here and in the row helpers use commands_ long after construction, so
// commands must outlive the panel.
CloudPanel::CloudPanel(CloudCommands& commands)
    : Gtk::Expander("Nuvem (Google Drive, Dropbox, OneDrive…)"), commands_(commands) {
  add_classes(*this, {"section-title"});
  set_expanded(false);
  auto* content = card(10, 14);
  content->pack_start(*login_row(), false, false);
  auto* auto_row = hbox(10);
  enabled_.set_label("Enviar automaticamente");
  auto_row->pack_start(enabled_, false, false);
  content->pack_start(*auto_row, false, false);

  content->pack_start(*label("Destinos", {"section-title"}), false, false);
  targets_.set_orientation(Gtk::ORIENTATION_VERTICAL);
  targets_.set_spacing(6);
  content->pack_start(targets_, false, false);
  auto* add_row = hbox(8);
  remote_.set_placeholder_text("ex.: dropbox:Rewindo");
  accessible_name(remote_, "Novo destino");
  remote_.set_hexpand(true);
  add_row->pack_start(remote_, true, true);
  style_button(add_target_, "Adicionar destino", "secondary");
  add_target_.signal_clicked().connect([this] {
    // The entry is emptied only when the command reports success; a refused destination stays
    // there for the user to correct.
    if (commands_.ui_add_target(remote())) clear_remote();
  });
  remote_.signal_activate().connect([this] { add_target_.clicked(); });  // Enter, like the button
  add_row->pack_start(add_target_, false, false);
  content->pack_start(*add_row, false, false);

  content->pack_start(*label("Regras por jogo/programa", {"section-title"}), false, false);
  rules_.set_orientation(Gtk::ORIENTATION_VERTICAL);
  rules_.set_spacing(4);
  content->pack_start(rules_, false, false);
  style_button(rule_, "Regra para o app em tela cheia", "ghost");
  rule_.signal_clicked().connect([this] { commands_.rule_for_current(); });
  content->pack_start(rule_, false, false);

  auto* kinds = hbox(14);
  clips_.set_label("Clipes");
  sessions_.set_label("Sessões");
  screens_.set_label("Screenshots");
  for (auto* kind : {&clips_, &sessions_, &screens_}) kinds->pack_start(*kind, false, false);
  content->pack_start(*kinds, false, false);
  auto* after_upload = hbox(14);
  delete_after_.set_label("Apagar local após enviar");
  copy_link_.set_label("Copiar link após enviar");
  copy_link_.set_tooltip_text(
      "Cria o link compartilhável de cada clipe novo enviado ao destino padrão e o copia");
  after_upload->pack_start(delete_after_, false, false);
  after_upload->pack_start(copy_link_, false, false);
  content->pack_start(*after_upload, false, false);
  content->pack_start(*pace_row(), false, false);
  content->pack_start(*actions_row(), false, false);
  auto* hint = label(
      "Configure uma vez no terminal: rclone config (drive, dropbox, onedrive, mega, s3, "
      "webdav). Depois informe o remoto, ex.: gdrive:Rewindo",
      {"caption"});
  hint->set_line_wrap(true);
  content->pack_start(*hint, false, false);
  content->pack_start(*space_row(), false, false);
  fold_content(*this, *content);
}

Gtk::Box* CloudPanel::login_row() {
  auto* row = hbox(10);
  row->pack_start(*label_for(provider_, "Login:", {"dim"}), false, false);
  provider_.append("drive", "Google Drive");
  provider_.append("dropbox", "Dropbox");
  provider_.append("onedrive", "OneDrive");
  provider_.set_active_id("drive");
  row->pack_start(provider_, false, false);
  style_button(login_, "Entrar com link", "primary");
  // The provider is read at the moment of the click, not when the handler is connected.
  login_.signal_clicked().connect([this] { commands_.start_oauth(provider()); });
  row->pack_start(login_, false, false);
  status_.set_xalign(0);
  add_classes(status_, {"caption"});
  row->pack_start(status_, true, true, 8);
  return row;
}

Gtk::Box* CloudPanel::actions_row() {
  auto* row = hbox(10);
  style_button(save_, "Salvar nuvem", "secondary");
  save_.signal_clicked().connect([this] {
    // Saving also hands over the text in the destination entry, so a destination typed but not yet
    // added is not lost. The text is empty when nothing was typed, and it is cleared only on
    // success.
    if (commands_.apply_cloud(remote())) clear_remote();
  });
  style_button(test_remote_, "Testar remoto", "ghost");
  test_remote_.signal_clicked().connect([this] { commands_.test_remote(); });
  style_button(sync_, "Sincronizar nuvem", "ghost",
               "Lista o Drive e mostra arquivos que só estão na nuvem");
  sync_.signal_clicked().connect([this] { commands_.sync_cloud(); });
  style_button(upload_existing_, "Enviar já gravados", "secondary",
               "Envia todos os clipes, sessões e screenshots existentes");
  upload_existing_.signal_clicked().connect([this] { commands_.upload_existing(); });
  style_button(rclone_config_, "Configurar provedor (rclone config)", "ghost");
  rclone_config_.signal_clicked().connect([this] { commands_.open_rclone_terminal(); });
  row->pack_start(save_, false, false);
  row->pack_start(test_remote_, false, false);
  row->pack_start(sync_, false, false);
  row->pack_start(upload_existing_, false, false);
  row->pack_end(rclone_config_, false, false);
  return row;
}

// How uploads share the machine with a game: paused while one is full screen, and a limit.
Gtk::Box* CloudPanel::pace_row() {
  auto* row = hbox(10);
  pause_in_games_.set_label("Pausar envios durante jogos");
  row->pack_start(pause_in_games_, false, false);
  whole_number_field(bwlimit_, keys::CLOUD_BWLIMIT_KBPS);
  // The arrows move the limit by 100 KB/s and the page keys by 1000.
  bwlimit_.set_increments(100, 1000);
  bwlimit_.set_tooltip_text("0 = sem limite");
  // pack_end works from the right edge inwards, so the field goes in before its label in order to
  // stand to the right of it.
  row->pack_end(bwlimit_, false, false);
  row->pack_end(*label_for(bwlimit_, "Limite de envio (KB/s)", {"dim"}), false, false);
  return row;
}

Gtk::Box* CloudPanel::space_row() {
  auto* row = hbox(8);
  space_.set_text("Espaço: —");
  space_.set_xalign(0);
  space_.set_line_wrap(true);
  add_classes(space_, {"caption"});
  row->pack_start(space_, false, false);
  style_button(update_space_, "Atualizar espaço", "ghost");
  update_space_.signal_clicked().connect([this] { commands_.update_space(); });
  row->pack_end(update_space_, false, false);
  return row;
}

// Fills the plain settings only; destinations and rules arrive through show_targets and
// show_rules. Call it before apply_to, which writes all these widgets back and would otherwise
// replace the settings with their initial states.
void CloudPanel::load_from(const Config& cfg) {
  enabled_.set_active(cfg.get(keys::CLOUD_ENABLED));
  clips_.set_active(cfg.get(keys::CLOUD_CLIPS));
  sessions_.set_active(cfg.get(keys::CLOUD_SESSIONS));
  screens_.set_active(cfg.get(keys::CLOUD_SCREENS));
  delete_after_.set_active(cfg.get(keys::CLOUD_DELETE));
  copy_link_.set_active(cfg.get(keys::CLOUD_COPY_LINK));
  pause_in_games_.set_active(cfg.get(keys::CLOUD_PAUSE_IN_GAMES));
  bwlimit_.set_value(static_cast<double>(cfg.get(keys::CLOUD_BWLIMIT_KBPS)));
}

// Changes cfg in memory and leaves saving to the caller. It covers the same eight keys as
// load_from: a new setting has to go into both, or it would be shown but not kept, or the reverse.
void CloudPanel::apply_to(Config& cfg) const {
  cfg.set(keys::CLOUD_ENABLED, enabled_.get_active());
  cfg.set(keys::CLOUD_CLIPS, clips_.get_active());
  cfg.set(keys::CLOUD_SESSIONS, sessions_.get_active());
  cfg.set(keys::CLOUD_SCREENS, screens_.get_active());
  cfg.set(keys::CLOUD_DELETE, delete_after_.get_active());
  cfg.set(keys::CLOUD_COPY_LINK, copy_link_.get_active());
  cfg.set(keys::CLOUD_PAUSE_IN_GAMES, pause_in_games_.get_active());
  cfg.set(keys::CLOUD_BWLIMIT_KBPS, bwlimit_.get_value_as_int());
}

std::string CloudPanel::provider() const {
  const std::string id = provider_.get_active_id();
  // Falls back to the row that login_row selects at the start, so callers get a non-empty id.
  return id.empty() ? "drive" : id;
}

// Only the label changes. A click calls start_oauth in both states, so that command has to tell a
// cancel from a start.
void CloudPanel::show_login_running(bool running) {
  login_.set_label(running ? "Cancelar login" : "Entrar com link");
}

// Spaces around a pasted name are dropped: "  dropbox:Rewindo " gives "dropbox:Rewindo". An entry
// with nothing but spaces gives an empty string, which the commands must expect.
std::string CloudPanel::remote() const { return trim(remote_.get_text().raw()); }

void CloudPanel::clear_remote() { remote_.set_text(""); }

// Builds one destination's row. The handlers keep their own copy of the remote name, since target
// is only a reference to the caller's data, and they identify the destination by that name rather
// than by its position in the list.
Gtk::Box* CloudPanel::target_row(const Target& target) {
  auto* row = hbox(6);
  row->pack_start(*row_text(target.remote), true, true);
  auto* enabled = Gtk::manage(new Gtk::CheckButton("Ativo"));
  auto* is_default = Gtk::manage(new Gtk::CheckButton("Padrão"));
  enabled->set_active(target.enabled);
  is_default->set_active(target.is_default);
  // Connected after the initial state, so building a row changes nothing.
  enabled->signal_toggled().connect([this, enabled, remote = target.remote] {
    commands_.ui_target_toggle(remote, TargetFlag::Enabled, enabled->get_active());
  });
  // Ticking this does not untick the box in another row; the rows show the new state of the others
  // once show_targets draws them again.
  is_default->signal_toggled().connect([this, is_default, remote = target.remote] {
    commands_.ui_target_toggle(remote, TargetFlag::Default, is_default->get_active());
  });
  auto* remove = remove_button();
  // Every row has these three: their names say which destination they belong to.
  accessible_name(*enabled, "Ativo: " + target.remote);
  accessible_name(*is_default, "Padrão: " + target.remote);
  accessible_name(*remove, "Remover " + target.remote);
  // The row is destroyed by the rebuild that removal triggers: leave the handler first.
  remove->signal_clicked().connect([this, remote = target.remote] {
    // The posted call carries its own copy of the name, because the handler and its copy may be
    // gone with the row by the time it runs.
    post_to_main([this, remote] { commands_.ui_remove_target(remote); });
  });
  row->pack_start(*enabled, false, false);
  row->pack_start(*is_default, false, false);
  row->pack_start(*remove, false, false);
  return row;
}

// Shows the app and where its files go: two remotes "a:x" and "b:y" for app "game" read "game →
// a:x, b:y". A rule without remotes is a valid one and means that nothing is sent.
Gtk::Box* CloudPanel::rule_row(const Rule& rule) {
  const auto& remotes = rule.remotes;
  auto* row = hbox(6);
  row->pack_start(
      *row_text(rule.app + " → " + (remotes.empty() ? "não enviar" : join(remotes, ", "))), true,
      true);
  auto* remove = remove_button();
  accessible_name(*remove, "Remover regra de " + rule.app);
  // Posted for the same reason as in target_row: the rebuild deletes this button, which must not
  // happen while its click is still being handled.
  remove->signal_clicked().connect(
      [this, app = rule.app] { post_to_main([this, app] { commands_.ui_remove_rule(app); }); });
  row->pack_start(*remove, false, false);
  return row;
}

// Replaces the whole list, deleting the old rows and their widgets, so don't call it directly from
// the click handler of a row's button. An empty vector leaves the list empty.
void CloudPanel::show_targets(const std::vector<Target>& targets) {
  clear_box(targets_);
  for (const auto& target : targets) targets_.pack_start(*target_row(target));
  // New widgets start hidden in GTK 3, so the rows need this each time they are rebuilt.
  targets_.show_all();
}

void CloudPanel::show_rules(const std::vector<Rule>& rules) {
  clear_box(rules_);
  for (const auto& rule : rules) rules_.pack_start(*rule_row(rule));
  rules_.show_all();
}

// Blocks until the user answers, but run() keeps the main loop going, so timers and posted calls
// still run meanwhile and prompt must stay valid throughout. No value means the user backed out;
// an empty vector means they saved with nothing ticked, and callers must keep the two apart.
std::optional<std::vector<std::string>> CloudPanel::ask_rule(Gtk::Window& parent,
                                                             const RulePrompt& prompt) {
  Gtk::Dialog dialog("Regra por app", parent, true);
  dialog.set_default_size(460, -1);
  auto* area = dialog.get_content_area();
  area->set_border_width(14);
  area->set_spacing(8);
  area->pack_start(*label("Destinos para: " + prompt.app), false, false);
  // Filled in the order of prompt.choices, so boxes[i] belongs to choices[i]. With choices a, b
  // and c, and a and c ticked, the loop after run() collects a and c.
  std::vector<Gtk::CheckButton*> boxes;
  for (const auto& choice : prompt.choices) {
    auto* box = Gtk::manage(new Gtk::CheckButton(choice.remote));
    box->set_active(choice.ticked);
    area->pack_start(*box, false, false);
    boxes.push_back(box);
  }
  dialog.add_button("Cancelar", Gtk::RESPONSE_CANCEL);
  dialog.add_button("Salvar", Gtk::RESPONSE_ACCEPT);
  dialog.show_all();
  const int answer = dialog.run();
  std::vector<std::string> ticked;
  // The boxes can still be read here because run() does not destroy the dialog; they go with it
  // when the method returns.
  for (size_t i = 0; i < boxes.size(); ++i)
    if (boxes[i]->get_active()) ticked.push_back(prompt.choices[i].remote);
  dialog.hide();
  // Escape and closing the window give other responses than accept, so they count as cancelling
  // too.
  if (answer != Gtk::RESPONSE_ACCEPT) return std::nullopt;
  return ticked;
}

}  // namespace rewindo::ui

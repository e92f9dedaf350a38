/*
 * Builds the settings form, fills it from a Config and writes the edited values back. load_from
 * sets the controls, the user's edits then stay in the widgets, folder_path_ and keys_, and the
 * apply button only calls the SettingsCommands object. apply_to copies the controls into the
 * Config but leaves out the extra keys: those are read with extra_hotkeys and their errors are
 * shown through show_key_refusals. The monitor names come separately through set_monitors, which
 * selects from the Config again and so may run after load_from. The free functions at the end ask
 * the user before an apply that would end a session or free library space.
 */
#include "ui/settings_panel.h"

#include <algorithm>

#include "ui/popups.h"
#include "ui/question.h"
#include "ui/widgets.h"

namespace rewindo::ui {

namespace {

// The length a new extra key row starts with.
constexpr long long NEW_KEY_SECONDS = 15;

// Selects the item with this id, or the fallback id when there is none.
void select_id(Gtk::ComboBoxText& combo, const std::string& id, const std::string& fallback) {
  // set_active_id returns false and leaves the selection alone when no item has the id, so a
  // stored value that is not on offer ends up as the fallback.
  if (!combo.set_active_id(id)) combo.set_active_id(fallback);
}

}  // namespace

// Builds the whole form with its controls still without stored values; load_from fills them later.
// The grid has fixed row numbers from 0 to 13, so a new setting needs a free row or a renumbering
// of those below it.
SettingsPanel::SettingsPanel(SettingsCommands& commands) : Gtk::Expander("Configurações") {
  add_classes(*this, {"section-title"});
  set_expanded(false);
  auto* content = card(10, 14);
  auto* grid = Gtk::manage(new Gtk::Grid());
  grid->set_column_spacing(14);
  grid->set_row_spacing(10);
  // Puts a dim label in column 0 and the control beside it from column 1. A span of 2 lets wide
  // controls such as the audio boxes run into the next column without widening the first.
  auto field = [grid](const std::string& text, Gtk::Widget& w, int row, int span = 1) {
    grid->attach(*label_for(w, text, {"dim"}), 0, row, 1, 1);
    grid->attach(w, 1, row, span, 1);
  };
  whole_number_field(buffer_, keys::BUFFER);
  buffer_.set_increments(5, 5);
  field("Buffer (s)", buffer_, 0);
  for (const long long fps : FPS_CHOICES)
    fps_.append(std::to_string(fps), std::to_string(fps) + " fps");
  field("FPS", fps_, 1);
  // The item's id is the codec value kept in the settings and the text is only for display, so
  // load_from and apply_to work with ids alone.
  for (const auto& [id, text] : CODEC_LABEL) codec_.append(id, text);
  field("Codec", codec_, 2);
  whole_number_field(bitrate_, keys::BITRATE_MBPS);
  bitrate_.set_increments(1, 5);
  field("Bitrate (Mbps)", bitrate_, 3);
  field("Monitor", monitor_, 4);
  auto* audio = hbox(14);
  audio_.set_label("Áudio do sistema");
  mic_.set_label("Microfone");
  audio->pack_start(audio_, false, false);
  audio->pack_start(mic_, false, false);
  // A track of its own needs a second source to stand apart from.
  mic_separate_.set_label("Microfone em faixa separada");
  audio->pack_start(mic_separate_, false, false);
  // Either source can change whether a separate microphone track makes sense, so both recheck it
  // on each toggle.
  for (Gtk::CheckButton* source : {&audio_, &mic_})
    source->signal_toggled().connect([this] { offer_mic_separate(); });
  // Connecting the handlers doesn't run them. This call sets the starting state: both sources are
  // still off, so the option starts greyed out.
  offer_mic_separate();
  field("Áudio", *audio, 5, 2);
  auto* folder_face = hbox(6);
  auto* folder_icon = Gtk::manage(new Gtk::Image());
  folder_icon->set_from_icon_name("folder", Gtk::ICON_SIZE_BUTTON);
  folder_face->pack_start(*folder_icon, false, false);
  folder_name_.set_xalign(0);
  // A long folder name is shortened in the middle, which keeps its start and its end readable.
  folder_name_.set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
  folder_face->pack_start(folder_name_, true, true);
  folder_.add(*folder_face);
  add_classes(folder_, {"field"});
  folder_.signal_clicked().connect([this] { choose_folder(); });
  field("Pasta", folder_, 6, 2);
  auto_replay_.set_label("Replay só em tela cheia (jogo/programa)");
  field("Tela cheia", auto_replay_, 7, 2);
  auto_session_.set_label("Gravar sessão ao entrar em tela cheia");
  field("Sessão auto", auto_session_, 8, 2);
  name_by_game_.set_label("Nomear pelo jogo");
  name_by_game_.set_tooltip_text(
      "Clipes e sessões gravados com um jogo/programa em tela cheia levam o nome dele no arquivo");
  whole_number_field(library_limit_, keys::LIBRARY_LIMIT_GB);
  library_limit_.set_increments(10, 100);
  library_limit_.set_tooltip_text(
      "0 = sem limite. Acima dele, as gravações mais antigas, com mais de 24 h e já em todos "
      "os destinos ativos, ficam só na nuvem");
  field("Limite da biblioteca (GB)", library_limit_, 9);
  field("Nomes", name_by_game_, 10, 2);
  auto* extra_keys = build_extra_keys();
  auto* extra_title = label("Atalhos extras", {"dim"});
  // Keeps the title level with the first key row; centred, it would move down as rows are added.
  extra_title->set_valign(Gtk::ALIGN_START);
  extra_title->set_margin_top(6);
  grid->attach(*extra_title, 0, 11, 1, 1);
  grid->attach(*extra_keys, 1, 11, 3, 1);
  build_manual_binding(*grid, 12);
  style_button(apply_, "Aplicar e reiniciar replay", "secondary");
  // Holds a reference to the commands object, which must therefore outlive the panel.
  apply_.signal_clicked().connect([&commands] { commands.apply_settings(); });
  grid->attach(apply_, 0, 13, 4, 1);
  content->pack_start(*grid, false, false);
  fold_content(*this, *content);
}

// Rows of a key and a length, the button that adds one and the message of refused rows.
Gtk::Box* SettingsPanel::build_extra_keys() {
  auto* box = vbox(6);
  box->pack_start(key_rows_, false, false);
  style_button(add_key_, "Adicionar atalho", "ghost",
               "Uma tecla (como shift + F8) que salva um clipe dos últimos segundos");
  add_key_.set_halign(Gtk::ALIGN_START);
  add_key_.signal_clicked().connect([this] {
    add_key_row({"", NEW_KEY_SECONDS});
    // add_key_row appends to keys_, so the last entry is the new row and the user can type its key
    // at once.
    keys_.back().key->grab_focus();
  });
  box->pack_start(add_key_, false, false);
  key_message_.set_xalign(0);
  key_message_.set_line_wrap(true);
  // Keeps a show_all on the window from revealing an empty error label; show_key_refusals alone
  // decides when it is visible.
  key_message_.set_no_show_all(true);
  add_classes(key_message_, {"error"});
  box->pack_start(key_message_, false, false);
  return box;
}

// Hidden until the desktop binds no keys: the window's show_all passes them by, so their own
// parts are shown here.
void SettingsPanel::build_manual_binding(Gtk::Grid& grid, int row) {
  manual_title_.set_text("Atalhos globais");
  add_classes(manual_title_, {"dim"});
  manual_title_.set_xalign(0);
  manual_title_.set_valign(Gtk::ALIGN_START);
  manual_title_.set_no_show_all(true);
  grid.attach(manual_title_, 0, row, 1, 1);
  manual_binding_.set_no_show_all(true);
  auto* intro = label(
      "O desktop não vinculou os atalhos. Crie-os nas configurações de teclado do desktop "
      "com estes comandos:",
      {"caption"});
  intro->set_xalign(0);
  intro->set_line_wrap(true);
  intro->set_max_width_chars(60);
  manual_lines_.set_xalign(0);
  manual_lines_.set_selectable(true);
  accessible_name(manual_lines_, "Comandos dos atalhos globais");
  add_classes(manual_lines_, {"caption"});
  for (Gtk::Widget* part : std::initializer_list<Gtk::Widget*>{intro, &manual_lines_}) {
    manual_binding_.pack_start(*part, false, false);
    part->show();
  }
  grid.attach(manual_binding_, 1, row, 3, 1);
}

// Joins the lines with a newline between them, so "a" and "b" become "a\nb" with none at the end.
// Title and box are shown or hidden together, and the text replaces that of an earlier call.
void SettingsPanel::show_manual_binding(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  manual_lines_.set_text(text);
  manual_title_.set_visible(!lines.empty());
  manual_binding_.set_visible(!lines.empty());
}

// Appends one row to the form and to keys_ together, so both keep the same order. It serves stored
// hotkeys and new blank ones alike.
void SettingsPanel::add_key_row(const ExtraHotkey& hotkey) {
  auto* row = hbox(8);
  auto* key = Gtk::manage(new Gtk::Entry());
  key->set_text(hotkey.key);
  key->set_placeholder_text("shift + F8");
  key->set_width_chars(16);
  accessible_name(*key, "Tecla do atalho");
  auto* seconds = Gtk::manage(new Gtk::SpinButton());
  whole_number_field(*seconds, EXTRA_SECONDS_LOW, EXTRA_SECONDS_HIGH);
  seconds->set_increments(5, 30);
  seconds->set_value(static_cast<double>(hotkey.seconds));
  accessible_name(*seconds, "Segundos do atalho");
  auto* remove = Gtk::manage(new Gtk::Button());
  style_button(*remove, "Remover", "ghost");
  // The row's own box identifies it. An index would go stale once an earlier row is removed.
  remove->signal_clicked().connect([this, row] { remove_key_row(row); });
  row->pack_start(*key, false, false);
  row->pack_start(*seconds, false, false);
  row->pack_start(*label("s", {"dim"}), false, false);
  row->pack_start(*remove, false, false);
  // Rows can be added long after the window was shown, so each one shows its own widgets.
  row->show_all();
  key_rows_.pack_start(*row, false, false);
  keys_.push_back({row, key, seconds});
}

// The row goes at once; its widgets, the clicked button among them, are deleted on a later turn.
void SettingsPanel::remove_key_row(Gtk::Box* box) {
  // Dropping the entry here keeps extra_hotkeys from reading widgets that are about to be deleted.
  std::erase_if(keys_, [box](const KeyRow& row) { return row.box == box; });
  key_rows_.remove(*box);
  delete_later(box);
}

// Takes every row out of the form, then empties keys_ in one go. Calling remove_key_row inside the
// loop would erase from the vector being iterated.
void SettingsPanel::clear_key_rows() {
  for (const KeyRow& row : keys_) {
    key_rows_.remove(*row.box);
    delete_later(row.box);
  }
  keys_.clear();
}

// Returns the rows in display order and unchecked. A row added and left untouched comes back as an
// empty key with 15 seconds, so the caller has to deal with blank keys.
std::vector<ExtraHotkey> SettingsPanel::extra_hotkeys() const {
  std::vector<ExtraHotkey> rows;
  for (const KeyRow& row : keys_)
    rows.push_back({row.key->get_text(), row.seconds->get_value_as_int()});
  return rows;
}

void SettingsPanel::show_key_refusals(const std::vector<std::string>& refusals) {
  std::string text;
  for (const std::string& refusal : refusals) text += (text.empty() ? "" : "\n") + refusal;
  key_message_.set_text(text);
  key_message_.set_visible(!text.empty());
}

// The button shows only the last part of the path, so "/home/user/Clips" reads "Clips". The full
// path stays in folder_path_, which is what apply_to stores.
void SettingsPanel::show_folder(const std::string& path) {
  folder_path_ = path;
  folder_name_.set_text(Glib::filename_display_basename(path));
}

// The chooser, made on demand: a file chooser is slow to build (it reads the places, bookmarks
// and mounted volumes), too slow to be made with the window.
void SettingsPanel::choose_folder() {
  auto* chooser =
      new Gtk::FileChooserDialog("Pasta dos clipes", Gtk::FILE_CHOOSER_ACTION_SELECT_FOLDER);
  // get_toplevel returns the topmost widget even when that is not a window, hence the checked
  // cast.
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel()))
    chooser->set_transient_for(*window);
  chooser->set_modal(true);
  chooser->add_button("Cancelar", Gtk::RESPONSE_CANCEL);
  chooser->add_button("Selecionar", Gtk::RESPONSE_ACCEPT);
  chooser->set_default_response(Gtk::RESPONSE_ACCEPT);
  if (!folder_path_.empty()) chooser->set_filename(folder_path_);
  // The answer arrives in this callback after choose_folder has returned. Cancelling, closing or
  // an empty file name leaves the shown folder as it was.
  answer_once(chooser, [this, chooser](int response) {
    if (response != Gtk::RESPONSE_ACCEPT) return;
    if (const std::string chosen = chooser->get_filename(); !chosen.empty()) show_folder(chosen);
  });
  chooser->show();
}

void SettingsPanel::offer_mic_separate() {
  // Only greys the box out; its tick is kept, so switching a source off and on again brings the
  // earlier choice back.
  mic_separate_.set_sensitive(audio_.get_active() && mic_.get_active());
}

// Overwrites whatever was edited in the panel with the stored values, key rows and refusal message
// included.
void SettingsPanel::load_from(const Config& cfg) {
  buffer_.set_value(static_cast<double>(cfg.get(keys::BUFFER)));
  select_id(fps_, std::to_string(cfg.get(keys::FPS)), std::to_string(default_value(keys::FPS)));
  select_id(codec_, cfg.get(keys::CODEC), default_value(keys::CODEC));
  bitrate_.set_value(static_cast<double>(cfg.get(keys::BITRATE_MBPS)));
  // Selects nothing while the monitor list is still empty; set_monitors makes the selection once
  // the names are there.
  monitor_.set_active_id(cfg.get(keys::MONITOR));
  // A change to either source fires its toggled handler, which updates whether the separate track
  // can be chosen.
  audio_.set_active(cfg.get(keys::AUDIO));
  mic_.set_active(cfg.get(keys::MIC));
  mic_separate_.set_active(cfg.get(keys::MIC_SEPARATE));
  show_folder(cfg.get(keys::BASE_DIR));
  auto_replay_.set_active(cfg.get(keys::AUTO_REPLAY));
  auto_session_.set_active(cfg.get(keys::AUTO_SESSION));
  name_by_game_.set_active(cfg.get(keys::NAME_BY_GAME));
  library_limit_.set_value(static_cast<double>(cfg.get(keys::LIBRARY_LIMIT_GB)));
  clear_key_rows();
  // The namespace is needed: inside the class, the plain name would find the member extra_hotkeys,
  // which reads the rows instead of the settings.
  for (const ExtraHotkey& hotkey : rewindo::extra_hotkeys(cfg).rows) add_key_row(hotkey);
  show_key_refusals({});
}

void SettingsPanel::set_monitors(const std::vector<std::string>& names, Config& cfg) {
  monitor_.remove_all();
  for (const auto& name : names) monitor_.append(name, name);
  const std::string stored = cfg.get(keys::MONITOR);
  // With "DP-1" and "HDMI-1" on offer and "eDP-1" stored, the settings now hold "DP-1". A stored
  // name that is on offer stays untouched.
  if (stored.empty() || std::find(names.begin(), names.end(), stored) == names.end())
    cfg.set(keys::MONITOR, names.front());
  monitor_.set_active_id(cfg.get(keys::MONITOR));
}

void SettingsPanel::apply_to(Config& cfg) const {
  cfg.set(keys::BUFFER, buffer_.get_value_as_int());
  const std::string fps = fps_.get_active_id();
  // A combo without a selection gives an empty id, which stoll would throw on, so the default is
  // used. Other ids were made with to_string from FPS_CHOICES and parse back.
  cfg.set(keys::FPS, fps.empty() ? default_value(keys::FPS) : std::stoll(fps));
  const std::string codec = codec_.get_active_id();
  cfg.set(keys::CODEC, codec.empty() ? default_value(keys::CODEC) : codec);
  cfg.set(keys::BITRATE_MBPS, bitrate_.get_value_as_int());
  // Until the monitor list has arrived the stored monitor stays.
  if (const std::string monitor = monitor_.get_active_id(); !monitor.empty())
    cfg.set(keys::MONITOR, monitor);
  cfg.set(keys::AUDIO, audio_.get_active());
  cfg.set(keys::MIC, mic_.get_active());
  // Stores the tick even while the box is greyed out, so the choice survives a time with one
  // source off.
  cfg.set(keys::MIC_SEPARATE, mic_separate_.get_active());
  cfg.set(keys::AUTO_REPLAY, auto_replay_.get_active());
  cfg.set(keys::AUTO_SESSION, auto_session_.get_active());
  cfg.set(keys::NAME_BY_GAME, name_by_game_.get_active());
  cfg.set(keys::LIBRARY_LIMIT_GB, library_limit_.get_value_as_int());
  // An empty path means no folder has been shown yet, and the stored one is kept.
  if (!folder_path_.empty()) cfg.set(keys::BASE_DIR, folder_path_);
}

// With "F9" as the session key the text ends in ", como pelo F9."; without a key it ends in a
// plain full stop.
std::string end_session_text(const CaptureKeys& keys) {
  const std::string text =
      "Aplicar as configurações reinicia o gravador: a sessão é encerrada e salva";
  return keys.session.empty() ? text + "." : text + ", como pelo " + keys.session + ".";
}

// Only the OK response counts as consent; any other result of the dialog leaves the session
// running as far as the caller is told.
bool confirm_end_session(Gtk::Window& parent, const CaptureKeys& keys) {
  return ask(parent, {"Encerrar a sessão em gravação?",
                      end_session_text(keys),
                      {{"Cancelar", Gtk::RESPONSE_CANCEL},
                       {"Encerrar e aplicar", Gtk::RESPONSE_OK}}}) == Gtk::RESPONSE_OK;
}

// The caller supplies the question's text, and as above only OK returns true.
bool confirm_lower_limit(Gtk::Window& parent, const std::string& question) {
  return ask(parent, {"Reduzir o limite da biblioteca?",
                      question,
                      {{"Manter o limite anterior", Gtk::RESPONSE_CANCEL},
                       {"Reduzir e liberar espaço", Gtk::RESPONSE_OK}}}) == Gtk::RESPONSE_OK;
}

}  // namespace rewindo::ui

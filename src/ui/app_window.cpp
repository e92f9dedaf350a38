// The main window's layout and stylesheet.
#include <gdkmm/pixbuf.h>

#include "core/paths.h"
#include "ui/app.h"
#include "ui/widgets.h"

namespace rewindo::ui {

// Adds the stylesheet to the whole screen, so it also styles the dialogs and menus of this
// process. At application priority its rules win over those of the theme.
void App::css() {
  try {
    auto provider = Gtk::CssProvider::create();
    provider->load_from_path((paths().app_dir / "rewindo.css").string());
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  } catch (const Glib::Error&) {
    // Without the stylesheet the window keeps the theme's look.
  }
}

namespace {

// Builds the top row around the pill and chat widgets, which belong to the caller and must outlive
// the row. Without an icon, or with a file that cannot be loaded, the row simply starts with the
// titles.
Gtk::Box* header_box(const std::optional<std::string>& icon, Gtk::Label& pill, Gtk::Button& chat) {
  auto* row = hbox(12);
  if (icon) {
    try {
      // Scales the picture to fit into 44 by 44 pixels and keeps its proportions: a 200 by 100
      // image becomes 44 by 22.
      auto pix = Gdk::Pixbuf::create_from_file(*icon, 44, 44, true);
      row->pack_start(*Gtk::manage(new Gtk::Image(pix)), false, false);
    } catch (const Glib::Error&) {
    }
  }
  auto* titles = vbox(1);
  titles->pack_start(*label("Rewindo", {"title"}), false, false);
  titles->pack_start(*label("replay e clipes — port nativo (NVENC)", {"subtitle"}), false, false);
  row->pack_start(*titles, false, false);
  // An empty box that expands takes up the free width and so holds the titles at the left edge.
  row->pack_start(*Gtk::manage(new Gtk::Box()), true, true);
  pill.set_text("iniciando");
  add_classes(pill, {"pill", "offline"});
  // pack_end fills from the right edge inwards: the pill, packed first, is outermost and the chat
  // button stands to its left.
  row->pack_end(pill, false, false);
  style_button(chat, "Comunidade", "ghost", "Abrir Rewindo Chat (servidores, voz, tela)");
  row->pack_end(chat, false, false, 8);
  return row;
}

Gtk::Box* card(int spacing, int border) {
  auto* box = vbox(spacing);
  add_classes(*box, {"card"});
  box->set_border_width(border);
  return box;
}

// An expander holds a single child, so the caller gathers the whole section in one box first. The
// section starts folded.
Gtk::Expander* section(const std::string& title, Gtk::Box& content) {
  auto* ex = Gtk::manage(new Gtk::Expander(title));
  add_classes(*ex, {"section-title"});
  ex->set_expanded(false);
  ex->add(content);
  return ex;
}

}  // namespace

// Builds the widget tree from top to bottom. Widgets that other methods read or change are App
// members; those needed only for layout are local to this method. It has to run before
// load_settings, because a combo can only select rows already added and a spin button limits a
// value to its current range.
void App::build_ui() {
  css();
  auto* root = vbox(14);
  root->set_margin_top(16);
  root->set_margin_bottom(16);
  root->set_margin_start(18);
  root->set_margin_end(18);
  win.add(*root);

  root->pack_start(*header_box(icon, pill, btn_chat), false, false);

  // Replay card.
  auto* replay = card(12, 16);
  replay->set_margin_top(2);
  replay->set_margin_start(0);
  replay->set_margin_end(0);
  auto* top = hbox(10);
  top->pack_start(*label("Replay buffer", {"section-title"}), false, false);
  top->pack_start(switch_, false, false);
  detail.set_xalign(0);
  add_classes(detail, {"dim"});
  // The detail text gets the row's remaining width, and the xalign of 0 above keeps it at the left
  // of that space.
  top->pack_start(detail, true, true, 8);
  replay->pack_start(*top, false, false);
  auto* buttons = hbox(10);
  style_button(btn_clip, "Salvar clipe   F8", "primary");
  style_button(btn_sess, "Iniciar sessão   F9", "secondary");
  style_button(btn_shot, "Screenshot   F7", "secondary");
  style_button(btn_open_dir, "Abrir pasta", "ghost");
  buttons->pack_start(btn_clip, false, false);
  buttons->pack_start(btn_sess, false, false);
  buttons->pack_start(btn_shot, false, false);
  buttons->pack_end(btn_open_dir, false, false);
  replay->pack_start(*buttons, false, false);
  replay->pack_start(*label("F8 salva o clipe • F7 screenshot • F9 grava/para sessão • feche a "
                            "janela para a bandeja",
                            {"caption"}),
                     false, false);
  root->pack_start(*replay, false, false);

  // Settings.
  auto* settings = card(10, 14);
  auto* grid = Gtk::manage(new Gtk::Grid());
  grid->set_column_spacing(14);
  grid->set_row_spacing(10);
  // Puts the label in the given column and the widget in the next one; span counts the widget's
  // columns only. For field("Pasta", folder, 6, 0, 2) the label is in column 0 and the folder
  // button covers columns 1 and 2 of row 6.
  auto field = [grid](const std::string& text, Gtk::Widget& w, int row, int column = 0,
                      int span = 1) {
    grid->attach(*label(text, {"dim"}), column, row, 1, 1);
    grid->attach(w, column + 1, row, span, 1);
  };
  // The range also limits what load_settings can show: a stored buffer of 1200 appears as 600, and
  // apply_settings then writes 600 back.
  sp_buffer.set_range(5, 600);
  sp_buffer.set_increments(5, 5);
  field("Buffer (s)", sp_buffer, 0);
  // The id is the bare number and the text adds the unit: "60" is shown as "60 fps". load_settings
  // selects by the id and apply_settings parses it with std::stoi, so the unit must stay out of
  // it.
  for (const char* fps : {"30", "60", "120", "144"}) cb_fps.append(fps, std::string(fps) + " fps");
  field("FPS", cb_fps, 1);
  // The id of a codec row is the value stored under "codec" in the settings, so changing an id
  // would orphan settings already saved.
  for (const auto& [id, text] : CODEC_LABEL) cb_codec.append(id, text);
  field("Codec", cb_codec, 2);
  sp_bit.set_range(5, 80);
  // The arrows move by 1, the page keys by 5.
  sp_bit.set_increments(1, 5);
  field("Bitrate (Mbps)", sp_bit, 3);
  // The name serves as both id and text, which lets load_settings select the stored monitor name
  // directly. The rows are filled once here, so a monitor connected later does not appear among
  // them.
  for (const auto& name : monitors()) cb_mon.append(name, name);
  field("Monitor", cb_mon, 4);
  auto* audio = hbox(14);
  chk_audio.set_label("Áudio do sistema");
  chk_mic.set_label("Microfone");
  audio->pack_start(chk_audio, false, false);
  audio->pack_start(chk_mic, false, false);
  field("Áudio", *audio, 5, 0, 2);
  folder.set_title("Pasta dos clipes");
  folder.set_action(Gtk::FILE_CHOOSER_ACTION_SELECT_FOLDER);
  field("Pasta", folder, 6, 0, 2);
  chk_auto_replay.set_label("Replay só em tela cheia (jogo/programa)");
  field("Tela cheia", chk_auto_replay, 7, 0, 2);
  chk_auto_session.set_label("Gravar sessão ao entrar em tela cheia");
  field("Sessão auto", chk_auto_session, 8, 0, 2);
  style_button(btn_apply, "Aplicar e reiniciar replay", "secondary");
  // Spans four columns, so the button stretches under both labels and fields.
  grid->attach(btn_apply, 0, 9, 4, 1);
  settings->pack_start(*grid, false, false);
  root->pack_start(*section("Configurações", *settings), false, false);

  // Cloud.
  auto* cloud = card(10, 14);
  auto* login = hbox(10);
  login->pack_start(*label("Login:", {"dim"}), false, false);
  cb_provider.append("drive", "Google Drive");
  cb_provider.append("dropbox", "Dropbox");
  cb_provider.append("onedrive", "OneDrive");
  // Selecting a row at once means the login button has a provider to work with even if the user
  // never opens the list.
  cb_provider.set_active_id("drive");
  login->pack_start(cb_provider, false, false);
  style_button(btn_login, "Entrar com link", "primary");
  login->pack_start(btn_login, false, false);
  cloud_status.set_xalign(0);
  add_classes(cloud_status, {"caption"});
  login->pack_start(cloud_status, true, true, 8);
  cloud->pack_start(*login, false, false);
  auto* auto_row = hbox(10);
  chk_cloud.set_label("Enviar automaticamente");
  auto_row->pack_start(chk_cloud, false, false);
  cloud->pack_start(*auto_row, false, false);
  cloud->pack_start(*label("Destinos", {"section-title"}), false, false);
  // Only the empty container is set up here; load_settings calls rebuild_targets after it has
  // filled the other widgets.
  targets_box.set_orientation(Gtk::ORIENTATION_VERTICAL);
  targets_box.set_spacing(6);
  cloud->pack_start(targets_box, false, false);
  auto* add_row = hbox(8);
  entry_remote.set_placeholder_text("ex.: dropbox:Rewindo");
  entry_remote.set_hexpand(true);
  add_row->pack_start(entry_remote, true, true);
  style_button(btn_add_target, "Adicionar destino", "secondary");
  add_row->pack_start(btn_add_target, false, false);
  cloud->pack_start(*add_row, false, false);
  cloud->pack_start(*label("Regras por jogo/programa", {"section-title"}), false, false);
  rules_box.set_orientation(Gtk::ORIENTATION_VERTICAL);
  rules_box.set_spacing(4);
  cloud->pack_start(rules_box, false, false);
  style_button(btn_rule, "Regra para o app em tela cheia", "ghost");
  cloud->pack_start(btn_rule, false, false);
  auto* kinds = hbox(14);
  chk_c_clips.set_label("Clipes");
  chk_c_sess.set_label("Sessões");
  chk_c_shots.set_label("Screenshots");
  kinds->pack_start(chk_c_clips, false, false);
  kinds->pack_start(chk_c_sess, false, false);
  kinds->pack_start(chk_c_shots, false, false);
  cloud->pack_start(*kinds, false, false);
  chk_c_delete.set_label("Apagar local após enviar");
  cloud->pack_start(chk_c_delete, false, false);
  auto* actions = hbox(10);
  style_button(btn_save_cloud, "Salvar nuvem", "secondary");
  style_button(btn_test_remote, "Testar remoto", "ghost");
  style_button(btn_sync, "Sincronizar nuvem", "ghost",
               "Lista o Drive e mostra arquivos que só estão na nuvem");
  style_button(btn_upload_existing, "Enviar já gravados", "secondary",
               "Envia todos os clipes, sessões e screenshots existentes");
  style_button(btn_rclone_config, "Configurar provedor (rclone config)", "ghost");
  actions->pack_start(btn_save_cloud, false, false);
  actions->pack_start(btn_test_remote, false, false);
  actions->pack_start(btn_sync, false, false);
  actions->pack_start(btn_upload_existing, false, false);
  actions->pack_end(btn_rclone_config, false, false);
  cloud->pack_start(*actions, false, false);
  auto* hint = label(
      "Configure uma vez no terminal: rclone config (drive, dropbox, onedrive, mega, s3, "
      "webdav). Depois informe o remoto, ex.: gdrive:Rewindo",
      {"caption"});
  // Without wrapping, the label's minimum width would be that of the whole text, and the window
  // could not be made narrower.
  hint->set_line_wrap(true);
  cloud->pack_start(*hint, false, false);
  auto* space_row = hbox(8);
  // A dash stands in for the figures until the space has been queried.
  space_label.set_text("Espaço: —");
  space_label.set_xalign(0);
  space_label.set_line_wrap(true);
  add_classes(space_label, {"caption"});
  space_row->pack_start(space_label, false, false);
  style_button(btn_space, "Atualizar espaço", "ghost");
  space_row->pack_end(btn_space, false, false);
  cloud->pack_start(*space_row, false, false);
  root->pack_start(*section("Nuvem (Google Drive, Dropbox, OneDrive…)", *cloud), false, false);

  // Library header and selection bar.
  auto* lib = hbox(8);
  lib->pack_start(*label("Clipes", {"section-title"}), false, false);
  add_classes(count, {"badge"});
  lib->pack_start(count, false, false);
  style_button(btn_refresh, "Atualizar", "ghost");
  style_button(btn_upload_all, "Enviar todos", "ghost",
               "Enviar todos os arquivos existentes para a nuvem");
  // Packed from the right edge inwards, so the refresh button ends up outermost with the upload
  // button to its left.
  lib->pack_end(btn_refresh, false, false);
  lib->pack_end(btn_upload_all, false, false);
  root->pack_start(*lib, false, false);
  auto* sel = hbox(8);
  sel_label.set_text("0 selecionados");
  sel_label.set_xalign(0);
  add_classes(sel_label, {"caption"});
  sel->pack_start(sel_label, false, false);
  style_button(btn_sel_upload, "Enviar selecionados", "secondary");
  style_button(btn_sel_delete, "Apagar selecionados", "secondary");
  style_button(btn_sel_clear, "Limpar seleção", "ghost");
  // Nothing is selected at the start, matching the "0 selecionados" text, so the two actions that
  // need a selection begin disabled.
  btn_sel_upload.set_sensitive(false);
  btn_sel_delete.set_sensitive(false);
  for (auto* b : {&btn_sel_upload, &btn_sel_delete, &btn_sel_clear})
    sel->pack_start(*b, false, false);
  root->pack_start(*sel, false, false);

  // Library grid.
  auto* scroll = Gtk::manage(new Gtk::ScrolledWindow());
  // With no horizontal scrolling, the grid gets the width of the window and rearranges its items
  // to fit; only the height scrolls.
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->set_vexpand(true);
  // Keeps the rows at the top at their own height; otherwise a library with few items would be
  // stretched over the whole area.
  flow.set_valign(Gtk::ALIGN_START);
  flow.set_max_children_per_line(4);
  flow.set_min_children_per_line(1);
  // GTK's own selection is turned off, as the selection bar above has its own count and buttons.
  flow.set_selection_mode(Gtk::SELECTION_NONE);
  flow.set_row_spacing(10);
  flow.set_column_spacing(10);
  flow.set_margin_top(2);
  // A FlowBox cannot scroll by itself, so GTK puts it into a viewport here.
  scroll->add(flow);
  // The only part of the window packed to expand, so it takes the height the others leave over and
  // shrinks when a section is unfolded.
  root->pack_start(*scroll, true, true);

  // Comes last, so that the handlers connected there do not run for the initial values set above.
  connect_buttons();
}

}  // namespace rewindo::ui

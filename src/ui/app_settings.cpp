// The settings panel: filling it from the settings and applying it.
#include <algorithm>

#include "core/log.h"
#include "ui/app.h"

namespace rewindo::ui {

namespace {

// Selects the item with this id, or the fallback id when there is none.
void select_id(Gtk::ComboBoxText& combo, const std::string& id, const std::string& fallback) {
  if (!combo.set_active_id(id)) combo.set_active_id(fallback);
}

// Reads the id column of the combo's model row by row, so the result has the order in which the
// rows are shown.
std::vector<std::string> combo_ids(Gtk::ComboBoxText& combo) {
  std::vector<std::string> ids;
  auto model = combo.get_model();
  for (const auto& row : model->children()) {
    Glib::ustring id;
    row.get_value(combo.get_id_column(), id);
    ids.push_back(id);
  }
  return ids;
}

}  // namespace

void App::load_settings() {
  // Marks the changes below as made by code, so that on_switch and other code testing the flag can
  // tell them from the user's.
  updating = true;
  sp_buffer.set_value(static_cast<double>(cfg.get_int("buffer", 30)));
  // A stored 75 becomes the id "75", which no row has since build_ui adds 30, 60, 120 and 144, so
  // 60 is selected. cfg keeps 75 until apply_settings writes back what is shown.
  select_id(cb_fps, std::to_string(cfg.get_int("fps", 60)), "60");
  select_id(cb_codec, cfg.get_string("codec", "h264"), "h264");
  sp_bit.set_value(static_cast<double>(cfg.get_int("bitrate_mbps", 20)));
  const auto names = monitors();
  const std::string monitor = cfg.get_string("monitor");
  // A monitor that is unset or no longer connected gives way to the first one listed, so
  // monitors() must return at least one name.
  if (monitor.empty() || std::find(names.begin(), names.end(), monitor) == names.end())
    cfg.set("monitor", names.front());  // in memory only, until the next save
  cb_mon.set_active_id(cfg.get_string("monitor"));
  chk_audio.set_active(cfg.get_bool("audio", true));
  chk_mic.set_active(cfg.get_bool("mic", false));
  folder.set_filename(cfg.get_string("base_dir"));
  chk_auto_replay.set_active(cfg.get_bool("auto_replay", true));
  chk_auto_session.set_active(cfg.get_bool("auto_session", false));
  chk_cloud.set_active(cfg.get_bool("cloud_enabled", false));
  chk_c_clips.set_active(cfg.get_bool("cloud_clips", true));
  chk_c_sess.set_active(cfg.get_bool("cloud_sessions", true));
  chk_c_shots.set_active(cfg.get_bool("cloud_screens", false));
  chk_c_delete.set_active(cfg.get_bool("cloud_delete", false));
  rebuild_targets();
  updating = false;
}

void App::apply_settings() {
  cfg.set("buffer", static_cast<long long>(sp_buffer.get_value()));
  const std::string fps = cb_fps.get_active_id();
  // The id is empty when no row is active, and std::stoi would throw on it.
  cfg.set("fps", fps.empty() ? 60 : std::stoi(fps));
  const std::string codec = cb_codec.get_active_id();
  cfg.set("codec", codec.empty() ? "h264" : codec);
  cfg.set("bitrate_mbps", static_cast<long long>(sp_bit.get_value()));
  const std::string monitor = cb_mon.get_active_id();
  cfg.set("monitor", monitor.empty() ? combo_ids(cb_mon).front() : monitor);
  cfg.set("audio", chk_audio.get_active());
  cfg.set("mic", chk_mic.get_active());
  cfg.set("auto_replay", chk_auto_replay.get_active());
  cfg.set("auto_session", chk_auto_session.get_active());
  // Without a chosen folder the earlier base_dir stays.
  if (const std::string chosen = folder.get_filename(); !chosen.empty())
    cfg.set("base_dir", chosen);
  // Saving comes before the engine is touched: on failure the recorder keeps running as it was,
  // though cfg in memory already holds the new values.
  try {
    save_cfg(cfg);
    ensure_dirs(cfg);
  } catch (const std::exception& e) {
    notify_save_error(e);
    return;
  }
  // set_switch moves the switch with updating raised, so on_switch does not report this to the
  // policy as well.
  set_switch(false);
  run_in_background("apply settings", [this] { policy.apply_engine_cfg(); });
  notify("Configurações aplicadas", "replay atualizado");
}

void App::notify_save_error(const std::exception& e) {
  log(std::string("save settings error: ") + e.what());
  notify("Rewindo", std::string("falha ao salvar configurações: ") + e.what());
}

}  // namespace rewindo::ui

// The controller as the window tests and benchmarks see it: its parts, the ports the
// subsystems call, and its public operations. App names this class its friend.
#pragma once

#include <optional>
#include <string>

#include "ui/app.h"

namespace rewindo::ui {

class AppProbe {
 public:
  explicit AppProbe(App& app) : app_(&app) {}

  MainWindow& window() const { return *app_->window_; }
  TrayIcon& tray() const { return *app_->tray_; }
  const Config& config() const { return app_->cfg_; }
  Engine& engine() const { return app_->engine_; }
  ForegroundState& foreground() const { return app_->fg_; }
  UploadLedger& ledger() const { return app_->uploaded_; }
  const Destinations& destinations() const { return app_->destinations_; }
  UploadService& uploads() const { return app_->uploads_; }
  // The window as the plain subsystems reach it (all their ports), and what its panels ask of
  // the application.
  App::Link& port() const { return app_->link_; }
  WindowCommands& commands() const { return *app_; }
  // The status redraw of a probe's answer (absent: before any probe).
  void render_status(std::optional<bool> alive) const { app_->status_.draw(alive); }

  void on_hotkey(const std::string& text) const { app_->on_hotkey(text); }
  void open_trim_dialog(const std::string& path) const { app_->open_trim_dialog(path); }
  void quit_app() const { app_->quit_app(); }

 private:
  App* app_;
};

}  // namespace rewindo::ui

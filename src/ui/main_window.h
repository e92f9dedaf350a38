// The main window: it packs the panels and owns them; closing it hides it to the tray.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>

#include "ui/cloud_panel.h"
#include "ui/header_bar.h"
#include "ui/library_view.h"
#include "ui/replay_card.h"
#include "ui/settings_panel.h"

namespace rewindo::ui {

// What the panels ask of the application, all together.
class WindowCommands : public HeaderCommands,
                       public ReplayCommands,
                       public SettingsCommands,
                       public CloudCommands,
                       public LibraryCommands {};

class MainWindow : public Gtk::Window {
 public:
  // The library view lists the folders of `cfg` with the ledger's state and the destinations.
  MainWindow(const std::optional<std::string>& icon, WindowCommands& commands, const Config& cfg,
             const UploadLedger& ledger, const Destinations& destinations);

  HeaderBar& header() { return header_; }
  ReplayCard& replay() { return replay_; }
  SettingsPanel& settings() { return settings_; }
  CloudPanel& cloud() { return cloud_; }
  LibraryView& library() { return library_; }

 private:
  void pack_controls();

  Gtk::Box root_;
  HeaderBar header_;
  ReplayCard replay_;
  Gtk::ScrolledWindow controls_scroll_;
  Gtk::Box controls_;
  SettingsPanel settings_;
  CloudPanel cloud_;
  LibraryView library_;
};

}  // namespace rewindo::ui

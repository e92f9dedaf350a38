// The upload benchmarks' desktop: the bench bed with the real rclone, a local (alias) remote as
// the one enabled destination, and a large recording in the library that the application,
// built in-process, uploads while the benchmark watches.
#pragma once

#include <gtkmm.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "core/json_file.h"
#include "support/app_probe.h"
#include "support/bed.h"
#include "support/gui.h"

namespace rewindo::bench {

// `mib` MiB of incompressible bytes.
inline void write_random(const fs::path& file, int mib) {
  std::ofstream out(file, std::ios::binary);
  std::mt19937_64 random(19);
  std::string block(1 << 20, '\0');
  for (int i = 0; i < mib; ++i) {
    for (size_t k = 0; k + 8 <= block.size(); k += 8) {
      const auto v = random();
      std::memcpy(block.data() + k, &v, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

class UploadBed {
 public:
  // A recording of `mib` MiB of incompressible bytes; `settings` join the application's, and
  // `rclone` stands for rclone on its PATH.
  explicit UploadBed(int mib, const Json& settings = Json::object(),
                     const fs::path& rclone = "/usr/bin/rclone")
      : bed_(std::make_unique<Bed>(executable_dir().parent_path())) {
    fs::create_symlink(rclone, bed_->bin / "rclone");
    fs::create_directories(bed_->home / ".config/rclone");
    std::ofstream(bed_->home / ".config/rclone/rclone.conf")
        << "[loc]\ntype = alias\nremote = " << cloud().string() << "\n";
    bed_->enable_destinations({"loc:Rewindo"});
    const fs::path cfg_file = bed_->home / ".config/rewindo/config.json";
    Json cfg = read_json_file(cfg_file).value_or(Json::object());
    cfg.update(settings);
    write_file_atomic(cfg_file, dump_json(cfg));
    fs::create_directories(bed_->library() / "Clipes");
    recording_ = bed_->library() / "Clipes" / "Replay_big.mp4";
    write_random(recording_, mib);
    ::sync();  // its write-back would otherwise hold up the first state-file writes
    Bed::load_accessibility_bridge();
    gtk_init(nullptr, nullptr);
    Gtk::Main::init_gtkmm_internals();
    app_ = std::make_unique<ui::AppProbe>(*new ui::App(false));  // lives to the end
    pump_until([this] { return !app_->window().library().filling(); });
    // The start's own work (the window's first frames, the recorder's start, the first status
    // probes) settles before anything is measured.
    pump_until([] { return false; }, std::chrono::seconds(3));
  }

  const ui::AppProbe& app() const { return *app_; }
  const Bed& bed() const { return *bed_; }
  const fs::path& recording() const { return recording_; }

  // "Enviar" on the recording's tile, then the main loop until the copy is stamped.
  bool upload() const {
    app_->commands().upload_now(recording_.string(), std::nullopt);
    return pump_until([this] { return app_->ledger().is_uploaded(recording_.string()); },
                      std::chrono::minutes(10));
  }

  // Ends the application's recorder and the bed; the process exits without destructors.
  [[noreturn]] void finish() {
    app_->engine().stop();
    std::fflush(nullptr);
    bed_.reset();
    std::_Exit(0);
  }

 private:
  fs::path cloud() const { return bed_->home.parent_path() / "cloud"; }

  std::unique_ptr<Bed> bed_;
  fs::path recording_;
  std::unique_ptr<ui::AppProbe> app_;
};

}  // namespace rewindo::bench

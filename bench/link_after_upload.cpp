// "Copiar link após enviar": the time from a new clip's upload to its link on the clipboard. The
// application, built in-process under Xvfb, uploads each of R new 1 MiB clips (5) to a local
// destination that answers links as Google Drive does (the tests' rclone-drive double, a Python
// script); the upload's end is the moment the upload ledger is written, the clipboard's the
// moment the application takes the selection. The double's own run time for one link is
// measured beside, since a real Drive answers over the network instead.
// The accessibility bridge is loaded, as on a desktop: run it inside dbus-run-session.
//
//   link_after_upload [ROUNDS]
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/json_file.h"
#include "core/paths.h"
#include "support/upload_bed.h"

using namespace std::chrono;
namespace bench = rewindo::bench;
namespace fs = std::filesystem;

namespace {

// The file's modification time, in seconds since the epoch.
double written_at(const fs::path& file) {
  const auto t = fs::last_write_time(file);
  return duration<double>(file_clock::to_sys(t).time_since_epoch()).count();
}

std::string link_of(int round) { return "https://drive.example/file/r" + std::to_string(round); }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const fs::path knobs =
      fs::temp_directory_path() / ("rewindo-link-knobs-" + std::to_string(::getpid()));
  ::setenv("FAKE_DRIVE_REMOTE", "loc", 1);
  ::setenv("FAKE_DRIVE_KNOBS", knobs.c_str(), 1);
  const fs::path drive = fs::path(REWINDO_SOURCE_DIR) / "tests/doubles/rclone-drive";
  bench::UploadBed bed(1, {{"cloud_enabled", true}, {"cloud_copy_link", true}}, drive);

  double taken = 0;  // when the application last took the clipboard
  auto clipboard = Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD);
  clipboard->signal_owner_change().connect(
      [&](GdkEventOwnerChange*) { taken = bench::now_epoch(); });

  std::vector<double> to_clipboard;
  for (int round = 0; round < rounds; ++round) {
    rewindo::write_file_atomic(knobs,
                               rewindo::dump_json({{"link", {{"out", link_of(round) + "\n"}}}}));
    const fs::path clip =
        bed.bed().library() / "Clipes" / ("Replay_" + std::to_string(round) + ".mp4");
    bench::write_random(clip, 1);
    bed.app().port().recorded(clip.string(), rewindo::MediaKind::Clip, std::nullopt);
    taken = 0;
    if (!bench::pump_until([&] { return taken > 0; }, seconds(30)) ||
        clipboard->wait_for_text() != link_of(round)) {
      std::printf("round %d: no link on the clipboard\n", round);
      continue;
    }
    to_clipboard.push_back((taken - written_at(rewindo::paths().uploaded_file)) * 1000.0);
  }

  std::vector<double> double_run;
  for (int i = 0; i < rounds; ++i) {
    const auto start = steady_clock::now();
    rewindo::run_process({(bed.bed().bin / "rclone").string(), "link", "loc:Rewindo/Replay_0.mp4"});
    double_run.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
  }
  std::sort(to_clipboard.begin(), to_clipboard.end());
  std::printf(
      "upload's end to the link on the clipboard, %zu of %d clips: median %.1f ms, worst %.1f ms\n",
      to_clipboard.size(), rounds, bench::median(to_clipboard),
      to_clipboard.empty() ? 0.0 : to_clipboard.back());
  std::printf("of which the link call of the double (a Drive stand-in): median %.1f ms\n",
              bench::median(double_run));
  fs::remove(knobs);
  bed.finish();
}

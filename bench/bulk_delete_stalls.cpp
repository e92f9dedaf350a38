// Deleting a whole selection as a user does: the application built in-process under Xvfb with
// RECORDINGS small recordings in the library folders, all selected, "Apagar selecionados"
// clicked on the selection bar and "Só local" chosen in its question. From the click until the
// notification "Apagar" has gone out and the grid shows the emptied library, a 5 ms timer
// records how late the main loop serves it.
// The accessibility bridge is loaded, as on a desktop: run it inside dbus-run-session.
//
//   bulk_delete_stalls [RECORDINGS]
#include <gtkmm.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "support/bed.h"
#include "support/gui.h"
#include "support/app_probe.h"

using namespace std::chrono;
using namespace rewindo;
using bench::pump_until;

namespace {

double ms_between(steady_clock::time_point from, steady_clock::time_point to) {
  return duration<double, std::milli>(to - from).count();
}

// Whether a thumbnail (ffmpeg, ffprobe) still runs for the grid: a child of this process.
bool thumbnails_running() {
  const std::string parent = std::to_string(::getpid());
  for (const auto& proc : fs::directory_iterator("/proc")) {
    std::ifstream in(proc.path() / "stat");
    std::string pid, comm, state, ppid;
    if (in >> pid >> comm >> state >> ppid && ppid == parent &&
        (comm == "(ffmpeg)" || comm == "(ffprobe)"))
      return true;
  }
  return false;
}

// The modal question runs a loop of its own: it is answered from a timer inside it, which
// returns the time of the answer.
std::shared_ptr<steady_clock::time_point> answer_question(const std::string& choice) {
  auto answered = std::make_shared<steady_clock::time_point>();
  Glib::signal_timeout().connect(
      [choice, answered] {
        Gtk::Dialog* dialog = bench::shown_dialog();
        if (!dialog) return true;
        *answered = steady_clock::now();
        if (auto* button = bench::button_labelled(*dialog, choice))
          button->clicked();
        else
          dialog->response(Gtk::RESPONSE_CANCEL);  // the deletion then never finishes
        return false;
      },
      20);
  return answered;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t recordings = argc > 1 ? std::atoi(argv[1]) : 100;
  auto bed = std::make_unique<bench::Bed>(executable_dir().parent_path());
  bed->add_old_recordings(static_cast<int>(recordings));
  bench::Bed::load_accessibility_bridge();
  gtk_init(nullptr, nullptr);
  Gtk::Main::init_gtkmm_internals();
  const ui::AppProbe app(*new ui::App(false));  // lives to the end of the process
  ui::LibraryView& lib = app.window().library();

  int status = 1;
  pump_until([&] { return !lib.count_text().empty() && !lib.filling(); });
  lib.select_all();
  // The grid's thumbnails of the placeholders fail, each in a process of its own; the deletion
  // starts once none has run for a second (on a busy machine that may take minutes).
  auto thumbnail_seen = steady_clock::now();
  const auto selected = [&] {
    if (thumbnails_running()) thumbnail_seen = steady_clock::now();
    return steady_clock::now() - thumbnail_seen > 1s && lib.selection().size() == recordings &&
           !lib.filling();
  };
  Gtk::Button* delete_selected = bench::button_labelled(lib, "Apagar selecionados");
  if (!delete_selected || !pump_until(selected, 180s)) {
    std::printf("the library never selected its %zu recordings\n", recordings);
  } else {
    const auto answered = answer_question("Só local");
    bench::StallTimer stalls;
    stalls.start();
    const auto clicked = steady_clock::now();
    delete_selected->clicked();  // returns once answered
    const bool done = pump_until(
        [&] {
          return lib.count_text() == "0" && !lib.filling() && lib.selection().empty() &&
                 bed->notified("Apagar");
        },
        120s);
    const auto finished = steady_clock::now();
    stalls.stop();
    if (!done) {
      std::printf("the deletion of %zu selected recordings never finished\n", recordings);
    } else {
      std::printf(
          "deleting %zu selected recordings (\"Só local\") from the selection bar: longest stall "
          "%.1f ms, 99th percentile %.1f ms, %zu ticks (goal: longest <= 16.7 ms, one frame at 60 Hz); the main thread's own "
          "work at most %.1f ms between two turns\n",
          recordings, stalls.longest(), stalls.percentile(99), stalls.ticks(),
          stalls.longest_busy_after());
      std::printf(
          "  wall time from the answer to the notification and the emptied grid: %.0f ms (%.0f ms "
          "from the click, the question shown and answered)\n",
          ms_between(*answered, finished), ms_between(clicked, finished));
      status = 0;
    }
  }
  app.engine().stop();
  std::fflush(nullptr);
  bed.reset();  // _Exit skips destructors: the bed's X server and recorder end here
  std::_Exit(status);
}

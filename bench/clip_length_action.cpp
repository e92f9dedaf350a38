// "clip:30" from a 5-minute buffer through the real program under Xvfb: the time from the
// action to the final clip's "Clipe salvo" (the whole save, then its last 30 s cut under its
// own name), beside the plain "clip" (the whole save). The recorder double saves a copy of a
// 5-minute 1080p60 recording at 50 Mbit/s for each, as the recorder writes its buffer out.
//
//   clip_length_action [ROUNDS=3]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/paths.h"
#include "support/bed.h"
#include "support/recording.h"

using namespace std::chrono;
using rewindo::bench::Bed;

namespace {

enum class Outcome { Saved, Refused, Silent };

// Sends one action and waits for the clip's notification; the milliseconds it took.
std::pair<Outcome, double> clip_action(const Bed& bed, const std::string& action) {
  std::error_code ec;
  std::filesystem::remove(bed.notify_log, ec);
  const auto t0 = steady_clock::now();
  // No instance listening yet (a loaded machine starts it slowly): a refusal, asked again.
  if (!rewindo::run_process({(bed.build / "rewindo").string(), "--action", action}).ok())
    return {Outcome::Refused, 0};
  const auto end = t0 + 120s;
  while (steady_clock::now() < end) {
    if (bed.notified("Clipe salvo"))
      return {Outcome::Saved, duration<double, std::milli>(steady_clock::now() - t0).count()};
    if (bed.notified("Falha ao salvar clipe")) return {Outcome::Refused, 0};
    std::this_thread::sleep_for(5ms);
  }
  return {Outcome::Silent, 0};
}

// Removes the clips of the last round, and waits until their blocks are freed: a file system
// that discards freed blocks does so at its next commit, which would otherwise fall into the
// next action's time.
void clear_clips(const Bed& bed) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(bed.library() / "Clipes"))
    std::filesystem::remove(entry.path(), ec);
  ::sync();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = std::clamp(argc > 1 ? std::atoi(argv[1]) : 3, 1, 20);
  auto bed = std::make_unique<Bed>(rewindo::executable_dir().parent_path());
  const std::filesystem::path media = bed->home.parent_path() / "media";
  std::filesystem::create_directories(media);
  std::printf("making a 5-minute 1080p60 recording at 50 Mbit/s…\n");
  const std::filesystem::path buffer = rewindo::bench::make_recording(media);
  if (buffer.empty()) return 1;
  const std::filesystem::path knobs = media / "knobs.json";
  std::ofstream(knobs) << R"({"replay_file": ")" << buffer.string() << "\"}";
  ::setenv("FAKE_GSR_CONTROL", knobs.c_str(), 1);

  auto app = bed->start_app();
  // The first clip starts the recorder and is refused; it answers a little later.
  Outcome up = Outcome::Refused;
  for (int i = 0; i < 10 && up == Outcome::Refused; ++i) {
    std::this_thread::sleep_for(1s);
    up = clip_action(*bed, "clip").first;
  }
  if (up != Outcome::Saved) {
    std::fprintf(stderr, "the recorder never saved a clip\n");
    return 1;
  }
  std::vector<double> plain, cut;
  for (int i = 0; i < rounds; ++i) {
    for (auto [action, times] : {std::pair{"clip", &plain}, std::pair{"clip:30", &cut}}) {
      clear_clips(*bed);
      const auto [outcome, ms] = clip_action(*bed, action);
      if (outcome != Outcome::Saved) {
        std::fprintf(stderr, "%s: no clip saved\n", action);
        return 1;
      }
      times->push_back(ms);
    }
  }
  clear_clips(*bed);
  app->terminate(5s);
  std::printf("action to \"Clipe salvo\", 5-minute 1080p60 buffer at 50 Mbit/s, median of %d:\n",
              rounds);
  std::printf("  clip     (the whole save)        %7.0f ms\n", rewindo::bench::median(plain));
  std::printf("  clip:30  (save, then its cut)    %7.0f ms\n", rewindo::bench::median(cut));
  return 0;
}

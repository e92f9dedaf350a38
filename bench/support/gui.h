// The application's window built in-process, as its benchmarks drive it: running the main loop
// until something holds, finding widgets and popups, and timing how late the loop serves a timer.
#pragma once

#include <gtkmm.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/widget_tree.h"

namespace rewindo::bench {

using test::all;
using test::shown_dialog;
using test::shown_menu;

// Runs the main loop until `done` holds or the time is up. Each turn waits for something to
// happen, so `done` is checked right after the turn that made it true, without spinning.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  auto wake = Glib::signal_timeout().connect([] { return true; }, 50);
  bool held = done();
  while (!held && std::chrono::steady_clock::now() < until) {
    gtk_main_iteration_do(true);
    held = done();
  }
  wake.disconnect();
  return held;
}

inline Gtk::Button* button_labelled(Gtk::Widget& w, const std::string& text) {
  for (auto* b : all<Gtk::Button>(w))
    if (b->get_label() == text) return b;
  return nullptr;
}

// A 5 ms timer that records, for each of its turns, how much later than due the loop served it,
// and how much of that time the main thread itself worked (the rest it waited: for the X server,
// or for a processor).
class StallTimer {
 public:
  void start() {
    last_ = std::chrono::steady_clock::now();
    last_cpu_ = thread_cpu_ms();
    tick_ = Glib::signal_timeout().connect(
        [this] {
          const auto now = std::chrono::steady_clock::now();
          const double cpu = thread_cpu_ms();
          gaps_.push_back(std::chrono::duration<double, std::milli>(now - last_).count() - 5.0);
          busy_.push_back(cpu - last_cpu_);
          last_ = now;
          last_cpu_ = cpu;
          return true;
        },
        5);
  }
  void stop() { tick_.disconnect(); }

  size_t ticks() const { return gaps_.size(); }
  double longest() const {
    return gaps_.empty() ? 0 : *std::max_element(gaps_.begin(), gaps_.end());
  }
  // When the longest stall ended, in seconds after start().
  double longest_at() const { return end_of(longest_index()); }
  // The longest stall that ended more than `seconds` after start() (the first frame excluded).
  double longest_after(double seconds) const {
    double worst = 0;
    for (size_t i = 0; i < gaps_.size(); ++i)
      if (end_of(i) > seconds) worst = std::max(worst, gaps_[i]);
    return worst;
  }
  // The most the main thread worked between two turns, after the first `seconds`.
  double longest_busy_after(double seconds = 0) const {
    double worst = 0;
    for (size_t i = 0; i < busy_.size(); ++i)
      if (end_of(i) > seconds) worst = std::max(worst, busy_[i]);
    return worst;
  }
  double percentile(int p) const {
    if (gaps_.empty()) return 0;
    std::vector<double> sorted = gaps_;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() * p / 100];
  }

 private:
  static double thread_cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  }
  size_t longest_index() const {
    return std::max_element(gaps_.begin(), gaps_.end()) - gaps_.begin();
  }
  double end_of(size_t i) const {
    double ms = 0;
    for (size_t k = 0; k <= i && k < gaps_.size(); ++k) ms += gaps_[k] + 5.0;
    return ms / 1000;
  }

  std::vector<double> gaps_, busy_;
  std::chrono::steady_clock::time_point last_;
  double last_cpu_ = 0;
  sigc::connection tick_;
};

}  // namespace rewindo::bench

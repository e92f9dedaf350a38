// A private desktop for the application benchmarks: a temporary HOME, a PATH of the test
// doubles and the real tools, and an Xvfb display of its own.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/process.h"

namespace rewindo::bench {

namespace fs = std::filesystem;

double median(std::vector<double> v);
double now_epoch();

struct Bed {
  fs::path build, home, bin, stamp;
  std::string display;
  std::unique_ptr<ChildProcess> xvfb;

  explicit Bed(fs::path build_dir);
  ~Bed();

  // Short real clips in the library's clips folder, made by ffmpeg's test source.
  void fill_library(int clips) const;
  // Small placeholder recordings over the three library folders, older than any clip.
  void add_old_recordings(int count) const;
  std::unique_ptr<ChildProcess> start_app();
  size_t stamps() const;
  double last_stamp() const;
};

}  // namespace rewindo::bench

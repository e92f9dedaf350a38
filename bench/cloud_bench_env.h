// A private HOME, library and PATH for the cloud benchmarks, set before anything reads them.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace rewindo::bench {

namespace fs = std::filesystem;

// The benches declare it ahead of their services, so the folder is removed only after those are
// destroyed.
class BenchHome {
 public:
  BenchHome() {
    std::string tmpl = (fs::temp_directory_path() / "rewindo-bench-XXXXXX").string();
    // mkdtemp fills in the X's within tmpl's own buffer, hence the mutable string.
    dir_ = ::mkdtemp(tmpl.data());
    ::setenv("HOME", dir_.c_str(), 1);
    fs::create_directories(bin());
    ::setenv("PATH", bin().c_str(), 1);  // no notify-send, no rclone unless a bench puts one
  }
  ~BenchHome() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }
  fs::path bin() const { return dir_ / "bin"; }
  fs::path library() const { return dir_ / "Videos" / "Rewindo"; }

  // Writes n tiny placeholders, not playable video, numbered from 0: the eighth holds "data7".
  void make_recordings(int n, const std::string& sub, const std::string& prefix) const {
    fs::create_directories(library() / sub);
    for (int i = 0; i < n; ++i)
      std::ofstream(library() / sub / (prefix + std::to_string(i) + ".mp4")) << "data" << i;
  }

 private:
  fs::path dir_;
};

inline double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Sorts its own copy, so the caller's order stays. v must not be empty; an even count gives the
// upper middle value, v[5] of 10.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace rewindo::bench

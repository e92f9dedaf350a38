// The upload ledger's changes in any order, mixed with changes to the local files: after each
// change the ledger file loads back as exactly the ledger in memory. Each pair of bytes is one
// step (the first hundred): what to do, and to which file, destination or size.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "cloud/catalogue.h"
#include "cloud/upload_ledger.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace rewindo;

// The process id in the name keeps fuzzers running side by side apart. The path stays the same for
// every input of one process, so Library has to empty it each time.
const fs::path& root() {
  static const fs::path dir =
      fs::temp_directory_path() / ("rewindo-fuzz-ledger-" + std::to_string(::getpid()));
  return dir;
}

// The last name is not valid UTF-8, so ledger keys and listings also meet a byte that JSON cannot
// hold as text.
const char* const NAMES[] = {"Replay_a.mp4", "Replay_b.mp4", "Video_c.mkv", "Screenshot_d.png",
                             "Replay_\xff.mp4"};
const char* const REMOTES[] = {"dest:R", "other:", "gdrive:Rewindo/Clipes"};

struct Library {
  Dirs folders = library_dirs(root() / "lib");
  fs::path file = root() / "uploaded.json";

  // Wipes the ledger file and recordings of the previous input, so a failure depends on the
  // current bytes alone.
  Library() {
    std::error_code ec;
    fs::remove_all(root(), ec);
    for (const auto* f : {&folders.clips, &folders.sessions, &folders.screenshots})
      fs::create_directories(*f);
  }
  fs::path path(uint8_t pick) const {
    const std::string name = NAMES[pick % std::size(NAMES)];
    const fs::path& folder = name.starts_with("Video")        ? folders.sessions
                             : name.starts_with("Screenshot") ? folders.screenshots
                                                              : folders.clips;
    return folder / name;
  }
  // Dividing by 8 gives each run of eight picks one destination while path() goes through all five
  // names, so every pair can occur: pick 12 is Video_c.mkv (12 % 5 = 2) with "other:" (12 / 8 =
  // 1).
  static std::string remote(uint8_t pick) { return REMOTES[(pick / 8) % std::size(REMOTES)]; }
};

// Opening in append mode creates a missing file but keeps the bytes of an existing one. The time
// comes from the input, not the clock, so a replay sets the same one.
void touch(const fs::path& path, uint8_t seconds) {
  std::ofstream(path, std::ios::app).flush();
  const timespec times[2] = {{1700000000 + seconds, 0}, {1700000000 + seconds, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void step(UploadLedger& ledger, const Library& lib, uint8_t what, uint8_t pick) {
  const fs::path path = lib.path(pick);
  std::error_code ec;
  switch (what % 8) {
    case 0:
      ledger.mark_uploaded(path.string(), lib.remote(pick));
      break;
    case 1:
      ledger.drop_target(path.string(), lib.remote(pick));
      break;
    case 2:
      ledger.forget(path.string());
      break;
    case 3:
      touch(path, pick);
      break;
    case 4:
      std::ofstream(path, std::ios::trunc) << std::string(pick, 'x');
      break;
    case 5:
      fs::remove(path, ec);
      break;
    case 6: {
      // Lists all five names with one size, whatever folder each belongs to; the update reports a
      // change only if the merge added something.
      Json listing = Json::array();
      for (const char* name : NAMES) listing.push_back({{"Name", name}, {"Size", pick}});
      ledger.update([&](Json& entries) {
        return merge_listing(entries, listing, lib.remote(pick), lib.folders, 1700000000) > 0;
      });
      break;
    }
    default:
      // Reports a change while leaving the entries as they were.
      ledger.update([](Json&) { return true; });
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Must come before the ledger: its constructor deletes the file that the ledger is then opened
  // on.
  const Library lib;
  UploadLedger ledger(lib.file);
  // A hundred steps reach every mix of changes; longer inputs only slow the run.
  for (size_t i = 0; i + 1 < std::min<size_t>(size, 200); i += 2) {
    step(ledger, lib, data[i], data[i + 1]);
    // A second ledger on the same file sees only what was written to disk.
    const UploadLedger again(lib.file);
    // Printed before the check below aborts, which would name only the expression. Replacing bad
    // bytes matters here: a strict dump throws on the \xff name.
    if (*again.snapshot() != *ledger.snapshot())
      std::fprintf(stderr, "step %zu\nmemory: %s\nfile:   %s\n", i / 2,
                   ledger.snapshot()->dump(-1, ' ', false, Json::error_handler_t::replace).c_str(),
                   again.snapshot()->dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    FUZZ_CHECK(*again.snapshot() == *ledger.snapshot());
  }
  return 0;
}

// The catalogue's merge of an "lsjson" listing into the ledger, with any listing (nested as
// deep as it comes). Every key it adds names a file directly inside one of the three library
// folders, under the listed name, and holds one stamp of the destination; keys already there
// keep their other stamps.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "cloud/catalogue.h"
#include "core/text.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace rewindo;

// A library under a private folder, with one recording present locally.
const Dirs& library() {
  static const Dirs folders = [] {
    const Dirs d = library_dirs(fs::temp_directory_path() /
                                ("rewindo-fuzz-library-" + std::to_string(::getpid())));
    for (const auto* f : {&d.clips, &d.sessions, &d.screenshots}) fs::create_directories(*f);
    std::ofstream(d.clips / "Replay_here.mp4") << "x";
    return d;
  }();
  return folders;
}

bool inside_a_folder(const std::string& key) {
  const fs::path path(key);
  const Dirs& d = library();
  for (const auto* folder : {&d.clips, &d.sessions, &d.screenshots})
    if (path.parent_path() == fs::path(file_key(folder->string()))) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Json listing = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (listing.is_discarded()) return 0;
  const std::string kept_key = file_key((library().sessions / "Video_kept.mkv").string());
  Json ledger = Json::object();
  ledger[kept_key] = ledger_entry_json({1, 0, {{"other:R", Stamp{1, {}, {}}}}});
  const int added = merge_listing(ledger, listing, "dest:R", library(), 1700000000);

  int stamps = 0;
  for (const auto& [key, entry] : ledger.items()) {
    FUZZ_CHECK(inside_a_folder(key));
    FUZZ_CHECK(is_valid_utf8(key) && key.find('\0') == std::string::npos);
    const std::string name = base_name(key);
    FUZZ_CHECK(name != "." && name != ".." && name != "Replay_here.mp4");
    const auto typed = ledger_entry_of(entry);
    FUZZ_CHECK(typed);
    stamps += typed->stamp("dest:R") != nullptr;
  }
  FUZZ_CHECK(stamps == added);
  const auto kept = ledger_entry_of(ledger[kept_key]);
  FUZZ_CHECK(kept && kept->stamp("other:R"));
  return 0;
}

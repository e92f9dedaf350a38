// The action table with any text: the verbs that take numbers with their own readers. A verb read
// from a text holds exact slices of it and finite lengths.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/action_table.h"
#include "fuzz/fuzz_check.h"
#include "media/trim.h"
#include "recorder/capture.h"

namespace {

std::string_view current;  // the text being run

void add_verbs(rewindo::ActionTable& t) {
  using namespace rewindo;
  for (const char* word : {"clip", "session", "screenshot", "chat"}) t.add(word, [] {});
  t.add_text("oauth:", [](const std::string& provider) { FUZZ_CHECK("oauth:" + provider == current); });
  t.add<TrimRequest>("trim:", [&t](std::string_view rest) { return read_trim_request(rest, t); },
                     [](const TrimRequest& r) {
    FUZZ_CHECK(std::isfinite(r.start) && r.start >= 0 && std::isfinite(r.end) && r.end >= 0);
    FUZZ_CHECK(current.substr(current.size() - r.path.size()) == r.path);
  });
  t.add<double>("clip:", read_clip_seconds,
                [](double seconds) { FUZZ_CHECK(std::isfinite(seconds) && seconds >= 0); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static rewindo::ActionTable table([](const std::string& path) { return std::optional(path); });
  static const bool ready = (add_verbs(table), true);
  (void)ready;
  current = std::string_view(reinterpret_cast<const char*>(data), size);
  table.run(current);
  return 0;
}

// flatpak's output during an installation, with any bytes, line by line as the process runner
// hands it over: the progress only moves forward within (0, 1], and the error line to show is one
// trimmed line of valid UTF-8 that flatpak printed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"
#include "fuzz/fuzz_check.h"
#include "recorder/recorder_install.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view out(reinterpret_cast<const char*>(data), size);
  rewindo::InstallOutput reader;
  double last = 0;
  for (size_t start = 0; start < out.size();) {
    size_t end = out.find_first_of("\r\n", start);
    end = end == std::string_view::npos ? out.size() : end + 1;
    if (const auto fraction = reader.feed(out.substr(start, end - start))) {
      FUZZ_CHECK(*fraction > last && *fraction <= 1);
      last = *fraction;
    }
    start = end;
  }
  const std::string error = reader.last_error();
  FUZZ_CHECK(error == rewindo::trim(error));
  FUZZ_CHECK(error.find_first_of("\r\n") == std::string::npos);
  FUZZ_CHECK(rewindo::is_valid_utf8(error));
  return 0;
}

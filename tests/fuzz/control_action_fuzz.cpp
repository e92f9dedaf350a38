// The control socket's action parser with any text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "control/control_action.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rewindo::parse_action(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

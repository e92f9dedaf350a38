// The full-screen watcher's property readers with any property data. The first byte picks the
// format; the rest is the data, with as many items as it holds whole.
#include <cstddef>
#include <cstdint>

#include "fullscreen/property_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace rewindo;
  if (size == 0) return 0;
  constexpr int FORMATS[] = {8, 16, 32};
  const int format = FORMATS[data[0] % 3];
  const uint8_t* bytes = data + 1;
  const size_t length = size - 1;
  const size_t item = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
  property_longs(bytes, format, length / item);
  last_class_piece(property_text(bytes, length));
  return 0;
}

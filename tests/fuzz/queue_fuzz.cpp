// The upload queue loader with any file, and every entry read as the uploader reads it.
#include "cloud/upload_queue.h"
#include "fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace rewindo;
  const UploadQueue queue(fuzz::input_file(data, size));
  for (const auto& element : queue.read()) {
    read_queue_item(element);
    queue_key(element);
  }
  return 0;
}

// The upload ledger loader with any file, its migration of old entries included.
#include "cloud/upload_ledger.h"
#include "fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace rewindo;
  const UploadLedger ledger(fuzz::input_file(data, size));
  for (const auto& [key, entry] : ledger.snapshot()->items()) {
    ledger.cloud_entry(key);
    ledger.uploaded_targets(key);
  }
  return 0;
}

// The settings loader with any file: defaults, types and the legacy remote's migration.
#include "core/config.h"
#include "fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace rewindo;
  Config cfg(load_cfg_values(fuzz::input_file(data, size)));
  cfg.get(keys::BUFFER);
  cfg.get(keys::AUDIO);
  cfg.get(keys::BASE_DIR);
  cfg.get(keys::TARGETS);
  dump_json(cfg.snapshot());
  return 0;
}

// One pass of the uploader over the queue of $HOME, as the application runs it, in a process
// of its own so that tests can kill it in the middle of an upload.
#include "cloud/uploader.h"

int main() {
  rewindo::Config cfg(rewindo::load_cfg());
  rewindo::ForegroundState foreground;
  rewindo::Destinations destinations(cfg, foreground);
  rewindo::UploadLedger ledger;
  rewindo::UploadService uploads(cfg, destinations, ledger, std::nullopt);
  uploads.process_uploads();
  return 0;
}

// One pass of the uploader over the queue of $HOME, as the application runs it, in a process
// of its own so that tests can kill it in the middle of an upload, or end it with SIGTERM as the
// application's quit ends a copy.
#include <signal.h>

#include <thread>

#include "cloud/uploader.h"

int main() {
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
  std::thread([quit] {
    int sig = 0;
    sigwait(&quit, &sig);
    rewindo::end_waited_processes(std::chrono::seconds(2));
  }).detach();

  rewindo::Config cfg(rewindo::load_cfg());
  rewindo::ForegroundState foreground;
  rewindo::Destinations destinations(cfg, foreground);
  rewindo::UploadLedger ledger;
  rewindo::UploadService uploads(cfg, destinations, ledger, std::nullopt);
  uploads.process_uploads();
  return 0;
}

/*
 * Blocks and unblocks one fixed signal set on the calling thread; both functions build it from the
 * same helper, so exactly what was held is released.
 */
#include "control/app_signals.h"

#include <signal.h>

#include <initializer_list>

namespace rewindo {

namespace {

sigset_t app_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGUSR1, SIGTERM, SIGINT}) sigaddset(&set, s);
  return set;
}

}  // namespace

void hold_app_signals() {
  const sigset_t set = app_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void release_app_signals() {
  const sigset_t set = app_signals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace rewindo

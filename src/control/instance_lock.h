// One running instance per user: an exclusive flock on app.lock held for the process's life.
#pragma once

#include <memory>

namespace rewindo {

class InstanceLock {
 public:
  explicit InstanceLock(int fd) : fd_(fd) {}
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

 private:
  int fd_;
};

// The held lock, with our process id written to app.pid; or nothing when another instance
// holds it. That instance is then asked, with SIGUSR1, to show its window, when app.pid names a
// running instance of this very executable; otherwise the user is told that the window could
// not be shown.
// Throws when the cache folder, the lock file or the process-id file cannot be made.
std::unique_ptr<InstanceLock> acquire_lock();

}  // namespace rewindo

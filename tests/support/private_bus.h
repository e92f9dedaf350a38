// A session bus of a test's own, without activation: only what the test starts is on it. Other
// users may join it when asked (a compositor run as the desktop's user).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/test_env.h"

typedef struct _GDBusConnection GDBusConnection;

namespace rewindo::test {

class PrivateBus {
 public:
  // Throws when the bus does not start.
  explicit PrivateBus(bool other_users = false);
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  // A new connection to the bus, its signals on the calling thread's default context; null when
  // the bus refuses it.
  GDBusConnection* connect() const;
  // Starts `argv` with `environment` ("NAME=value" entries, the bus's address among them), ended
  // with this process; its output goes to the end of `log`, or nowhere without one.
  static std::unique_ptr<ChildProcess> spawn(const Argv& argv, std::vector<std::string> environment,
                                             const fs::path& log = {});

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
};

// A new connection to the bus at `address`, as PrivateBus::connect makes it.
GDBusConnection* connect_to(const std::string& address);

// Dispatches what the bus delivered to this thread's default context until `pred` holds or the
// time is up; returns the last result.
bool run_bus_until(const std::function<bool()>& pred,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace rewindo::test

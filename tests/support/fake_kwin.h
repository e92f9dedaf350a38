// KWin's scripting interface for tests (org.kde.KWin at /Scripting) on a private bus, served on a
// thread of its own. It records the calls it gets and, when a loaded script starts, calls the
// receiver that the script's text names, as KWin running the script would: the script and the
// receiver must agree on the service, object, interface and method.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainLoop GMainLoop;
typedef struct _GVariant GVariant;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;

namespace rewindo::test {

class FakeKWin {
 public:
  struct Behaviour {
    bool scripting = true;     // false: KWin without its scripting object
    int script_id = 3;         // what loadScript answers; -1 refuses the script
    bool script_calls = true;  // false: the script runs but never calls
  };
  FakeKWin(const std::string& address, Behaviour behaviour);
  // KWin leaves the bus.
  ~FakeKWin();
  FakeKWin(const FakeKWin&) = delete;
  FakeKWin& operator=(const FakeKWin&) = delete;

  // "loadScript PATH NAME", "start", "unloadScript NAME", in order.
  std::vector<std::string> calls();
  // Another window becomes active, or the active one changes: the running script's call.
  void activate(bool fullscreen, const std::string& resource_class, const std::string& caption);

  // A call on /Scripting, answered; on the double's thread.
  void answer(const std::string& method, GVariant* params, GDBusMethodInvocation* invocation);

 private:
  void serve(const std::string& address);
  void record(const std::string& call);
  void start_script();

  Behaviour behaviour_;
  std::thread thread_;
  std::atomic<bool> ready_{false};
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> calls_;  // guarded by mutex_
  std::string script_;              // the loaded script's path, guarded by mutex_
  bool running_ = false;            // guarded by mutex_
};

}  // namespace rewindo::test

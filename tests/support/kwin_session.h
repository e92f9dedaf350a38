// A headless KWin (its virtual backend, software rendered) with XWayland, on a runtime folder
// and a private session bus of its own, run as the desktop's user when the tests run as root (see
// desktop_user.h). Every process of the session is ended by its id.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/process.h"
#include "support/private_bus.h"
#include "support/test_env.h"

typedef struct _GDBusConnection GDBusConnection;

namespace rewindo::test {

class KWinSession {
 public:
  KWinSession();
  ~KWinSession();
  KWinSession(const KWinSession&) = delete;
  KWinSession& operator=(const KWinSession&) = delete;

  // Why this machine cannot run KWin; empty when it can.
  static std::string unavailable();

  // KWin started and offers its scripting on the bus.
  bool ready() const { return ready_; }
  const std::string& bus_address() const { return bus_.address(); }
  // A folder the session's user can read, for the files KWin loads.
  const fs::path& folder() const { return shared_.path(); }
  // An X11 client on XWayland, run as the session's user and ended with the session.
  void start_client(const Argv& argv);
  // Runs a script of our own in KWin, as a user's script would run; false when KWin refuses it.
  bool run_script(const std::string& text);
  // Whether KWin holds a script by this name.
  bool script_loaded(const std::string& name);
  // KWin dies at once with all it started, as in a crash.
  void crash();

 private:
  // XWayland's display name (":N"), empty until KWin started it.
  std::string x_display() const;
  void end_the_rest() const;

  PrivateBus bus_{true};
  TempDir runtime_, shared_;
  Argv as_user_;
  GDBusConnection* control_ = nullptr;
  std::unique_ptr<ChildProcess> kwin_;
  std::vector<std::unique_ptr<ChildProcess>> clients_;
  int scripts_ = 0;
  bool ready_ = false;
};

}  // namespace rewindo::test

// The running instance's control socket: one action text per connection, accepted from
// processes of the same user only; every non-empty text is posted to the main loop. Each
// connection has 3 s from its accept to deliver its text, and connections are read side by
// side, so a slow client holds up no other.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/main_loop.h"

namespace rewindo {

class ControlServer {
 public:
  using ActionFn = std::function<void(std::string)>;

  // Replaces whatever file is at `path`, binds a socket there that only our user may open
  // (mode 0600) and listens. Throws std::system_error when any of that fails, for instance
  // for a path longer than 107 bytes.
  // Each action runs on `loop`, which outlives the accept loop's thread.
  ControlServer(ActionFn on_action, MainLoop& loop, std::filesystem::path path);
  // Ends the accept loop; the socket file stays where it is.
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Runs the accept loop on a thread of its own.
  void start();
  // The accept loop: serves the clients and returns only once the server is gone.
  void run();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace rewindo

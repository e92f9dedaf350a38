// rclone's remote control for one short task: `rclone rcd` serves it on a loopback port, takes
// its password from its environment and writes rclone's configuration itself. Requests travel in
// HTTP bodies, so a secret in them (a login's token) is never on a command line, which every
// local user can read.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json_file.h"
#include "core/process.h"

namespace rewindo {

// The port in the line where rcd says where it serves: "... on http://127.0.0.1:{port}/".
std::optional<int> rc_port(std::string_view line);

struct HttpAnswer {
  int status = 0;
  std::string body;
};
// The status and body of a whole HTTP/1.x answer; absent when it is not one.
std::optional<HttpAnswer> http_answer(std::string_view response);

// Standard base64, with padding.
std::string base64(std::string_view bytes);

// A failed start, request or answer; its text holds rclone's own error, never the request.
struct RcError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class RcloneRc {
 public:
  // Starts the server and waits for its address until `deadline`, which also bounds every call.
  // Throws RcError.
  explicit RcloneRc(std::chrono::steady_clock::time_point deadline);
  RcloneRc(const RcloneRc&) = delete;
  RcloneRc& operator=(const RcloneRc&) = delete;
  ~RcloneRc();  // ends the server

  // Runs the method ("config/create") with `input` as its parameters; its answer. Throws RcError
  // with rclone's error text.
  Json call(const std::string& method, const Json& input);
  int port() const { return port_; }

 private:
  std::chrono::steady_clock::time_point deadline_;
  std::string password_;
  std::unique_ptr<ChildProcess> server_;
  int port_ = 0;
};

}  // namespace rewindo

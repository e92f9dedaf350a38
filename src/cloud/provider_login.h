// Signing in to a cloud provider without a terminal: rclone's authorization runs on a background
// thread, its address goes to the window, and the token it prints at the end is handed to
// rclone's own configuration as a remote. The token stays in memory only while it is handed
// over: no log line, message, widget or file of ours ever holds it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/async.h"
#include "core/main_loop.h"
#include "core/process.h"

namespace rewindo {

// The remote a provider's login configures ("drive" -> "gdrive"); absent for an unknown provider.
std::optional<std::string> login_remote(const std::string& provider);

// The first authorization address of a line: "http" or "https", "://", then a run without white
// space, quotes or braces that holds "/auth".
std::optional<std::string> find_auth_address(std::string_view line);

// The token in the whole output of the authorization: the object between "-->" and
// "<---End paste", else the first object that holds the key "refresh_token".
std::optional<std::string> find_token(std::string_view output);

// The text with the token, and each longer text value inside it, replaced by "***"; only "***"
// (or nothing) when a secret would still show.
std::string without_token(std::string text, const std::string& token);

// Starts the first terminal found with rclone's interactive configuration, not waited for;
// when none starts, notifies how to run it by hand.
void open_rclone_terminal();

struct LoginTimes {
  std::chrono::milliseconds limit = std::chrono::seconds(600);  // the whole authorization
  std::chrono::milliseconds grace = std::chrono::seconds(5);    // to end before it is killed
};

// How a login ended: the remote it configured, or the error text.
struct LoginResult {
  std::optional<std::string> remote;
  std::string error;
};

// The window as a login reaches it, on the main loop: its authorization address (at most once
// per login), and its end once the login's state is cleared.
class LoginDisplay {
 public:
  virtual ~LoginDisplay() = default;
  virtual void show_login_link(const std::string& address) = 0;
  virtual void login_finished(const LoginResult& result) = 0;
};

class ProviderLogin {
 public:
  // The authorization address and the end of the login reach `display` on `loop`; `spawn`
  // defaults to a detached thread.
  ProviderLogin(MainLoop& loop, LoginDisplay& display, Spawn spawn = {}, LoginTimes times = {});

  // Main loop, all of them.
  bool active() const;
  // Starts the login thread; false, doing nothing, for an unknown provider or during a login.
  bool start(const std::string& provider);
  // Ends the running authorization and finishes the login as "cancelado"; nothing when no
  // login is in progress.
  void cancel();
  // When quitting: ends the running authorization without finishing the login.
  void terminate();

 private:
  // The login thread.
  void oauth_flow(const std::string& provider, std::uint64_t login);
  LoginResult log_in(const std::string& provider, std::uint64_t login);
  // What the authorization printed; it has ended (or been killed) when this returns.
  std::string authorize(const std::string& provider, std::uint64_t login);
  // Collects the output until it ends or is no longer `wanted`, showing the first address.
  std::string read_output(ChildProcess& proc, std::uint64_t login,
                          std::chrono::steady_clock::time_point deadline,
                          const std::function<bool()>& wanted);

  // Whether `login` is still the login in progress; a thread that ends after a cancel is not.
  bool current(std::uint64_t login) const;
  // Keeps the process of the login in progress; false when `login` is no longer it.
  bool adopt(std::uint64_t login, std::shared_ptr<ChildProcess> proc);
  void release(std::uint64_t login);
  void finish(const LoginResult& result);

  MainLoop& loop_;
  LoginDisplay& display_;
  Spawn spawn_;
  LoginTimes times_;

  mutable std::mutex mutex_;  // the login thread and the main loop share the three below
  bool active_ = false;
  std::uint64_t login_ = 0;  // counts the logins started
  std::shared_ptr<ChildProcess> proc_;
};

}  // namespace rewindo

#include "control/control_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/text.h"
#include "core/unix_socket.h"

namespace rewindo {

namespace {

constexpr size_t MAX_BYTES = 65536;
constexpr size_t CHUNK = 4096;
constexpr int BACKLOG = 4;
constexpr timeval RECEIVE_TIMEOUT{3, 0};
constexpr auto PAUSE_AFTER_ERROR = std::chrono::milliseconds(200);

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

bool from_our_user(int conn) {
  ucred peer{};
  socklen_t len = sizeof peer;
  return ::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::geteuid();
}

// The trimmed text of one connection, or nothing when it is dropped: another user's, a
// receive that timed out or failed.
std::optional<std::string> read_action(int conn) {
  if (!from_our_user(conn)) return std::nullopt;
  if (::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &RECEIVE_TIMEOUT, sizeof RECEIVE_TIMEOUT) != 0)
    return std::nullopt;
  std::string bytes;
  char chunk[CHUNK];
  while (bytes.size() <= MAX_BYTES) {
    const ssize_t got = ::recv(conn, chunk, sizeof chunk, 0);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    bytes.append(chunk, static_cast<size_t>(got));
  }
  return trim(utf8_sanitize(bytes));
}

}  // namespace

// Shared with the accept loop's thread, so that the loop may outlive the server object.
struct ControlServer::State {
  ActionFn on_action;
  PostFn post;
  UniqueFd sock;
  std::atomic<bool> stopping{false};
  std::mutex posting;  // once the server is gone, nothing more is posted

  void post_action(std::string text) {
    const std::lock_guard lock(posting);
    if (!stopping) post([fn = on_action, action = std::move(text)] { fn(action); });
  }

  void stop() {
    {
      const std::lock_guard lock(posting);
      stopping = true;
    }
    // Wakes a pending accept; the descriptor itself is closed with the last owner.
    ::shutdown(sock.get(), SHUT_RDWR);
  }

  // One connection: true when it went through, false when it must be followed by a pause.
  bool serve_one() {
    const UniqueFd conn(::accept4(sock.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (conn.get() < 0) return errno == EINTR;
    const std::optional<std::string> text = read_action(conn.get());
    if (!text) return false;
    if (!text->empty()) post_action(*text);
    return true;
  }

  void accept_loop() {
    while (!stopping) {
      bool served = false;
      try {
        served = serve_one();
      } catch (const std::exception&) {
        // A failed post drops the action; the listener carries on.
      }
      if (!served && !stopping) std::this_thread::sleep_for(PAUSE_AFTER_ERROR);
    }
  }
};

ControlServer::ControlServer(ActionFn on_action, PostFn post, std::filesystem::path path)
    : state_(std::make_shared<State>()) {
  state_->on_action = std::move(on_action);
  state_->post = std::move(post);
  const sockaddr_un address = unix_address(path);
  UniqueFd& sock = state_->sock;
  sock = unix_stream_socket();
  // The socket inode's mode becomes the bound file's: only our user may connect, from the start.
  if (::fchmod(sock.get(), S_IRUSR | S_IWUSR) != 0) fail("socket de controle");
  ::unlink(address.sun_path);  // a leftover of an earlier run
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    fail("socket de controle " + path.string());
  if (::listen(sock.get(), BACKLOG) != 0) fail("socket de controle " + path.string());
}

ControlServer::~ControlServer() { state_->stop(); }

void ControlServer::start() {
  run_in_background("controle", [state = state_] { state->accept_loop(); });
}

void ControlServer::run() { state_->accept_loop(); }

}  // namespace rewindo

#include "control/control_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/text.h"
#include "core/unix_socket.h"

namespace rewindo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t MAX_BYTES = 65536;
constexpr size_t CHUNK = 4096;
constexpr int BACKLOG = 4;
// A whole connection's time, from its accept: a client that trickles bytes is dropped then.
constexpr auto CONNECTION_TIME = std::chrono::seconds(3);
// Connections read at once; beyond this the oldest is dropped.
constexpr size_t MAX_CONNECTIONS = 16;
constexpr auto PAUSE_AFTER_ERROR = std::chrono::milliseconds(200);

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

bool from_our_user(int conn) {
  ucred peer{};
  socklen_t len = sizeof peer;
  return ::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::geteuid();
}

// A client's connection while its text arrives.
struct Connection {
  UniqueFd fd;
  Clock::time_point deadline;
  std::string bytes;
};

enum class Read { More, Done, Failed };

// What one receive brought: more to come, the whole text (the client closed its end, or sent
// more than 64 KiB), or a failure that drops the connection.
Read receive(Connection& c) {
  char chunk[CHUNK];
  const ssize_t got = ::recv(c.fd.get(), chunk, sizeof chunk, MSG_DONTWAIT);
  if (got == 0) return Read::Done;
  if (got < 0) return errno == EINTR || errno == EAGAIN ? Read::More : Read::Failed;
  c.bytes.append(chunk, static_cast<size_t>(got));
  return c.bytes.size() > MAX_BYTES ? Read::Done : Read::More;
}

// Milliseconds until the first deadline, rounded up; -1 (no limit) without connections.
int poll_timeout(const std::vector<Connection>& open) {
  if (open.empty()) return -1;
  auto first = open.front().deadline;
  for (const auto& c : open) first = std::min(first, c.deadline);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

}  // namespace

// Shared with the accept loop's thread, so that the loop may outlive the server object.
struct ControlServer::State {
  ActionFn on_action;
  MainLoop* loop = nullptr;
  UniqueFd sock;
  std::atomic<bool> stopping{false};
  std::mutex posting;  // once the server is gone, nothing more is posted

  void post_action(std::string text) {
    const std::lock_guard lock(posting);
    if (!stopping) loop->post([fn = on_action, action = std::move(text)] { fn(action); });
  }

  void stop() {
    {
      const std::lock_guard lock(posting);
      stopping = true;
    }
    // Wakes the waiting loop; the descriptor itself is closed with the last owner.
    ::shutdown(sock.get(), SHUT_RDWR);
  }

  // A new connection joins the open ones; false when accepting failed and calls for a pause.
  bool accept_one(std::vector<Connection>& open) {
    UniqueFd conn(::accept4(sock.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!conn.valid()) return errno == EINTR || errno == EAGAIN;
    if (!from_our_user(conn.get())) return true;
    if (open.size() >= MAX_CONNECTIONS) open.erase(open.begin());
    open.push_back({std::move(conn), Clock::now() + CONNECTION_TIME, {}});
    return true;
  }

  // Posts the connection's text once it is whole; true when the connection is done with.
  bool read_from(Connection& c) {
    switch (receive(c)) {
      case Read::More:
        return false;
      case Read::Failed:
        return true;
      case Read::Done:
        break;
    }
    try {
      if (std::string text = trim(utf8_sanitize(c.bytes)); !text.empty())
        post_action(std::move(text));
    } catch (const std::exception&) {
      // A failed post drops the action; the listener carries on.
    }
    return true;
  }

  // Every connection is read as its bytes come, so a slow client holds up no other.
  void accept_loop() {
    std::vector<Connection> open;
    while (!stopping) {
      std::vector<pollfd> fds{{sock.get(), POLLIN, 0}};
      for (const auto& c : open) fds.push_back({c.fd.get(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), poll_timeout(open)) < 0 && errno != EINTR) {
        std::this_thread::sleep_for(PAUSE_AFTER_ERROR);
        continue;
      }
      std::vector<Connection> kept;
      for (size_t i = 0; i < open.size(); ++i) {
        const bool done = fds[i + 1].revents != 0 && read_from(open[i]);
        if (!done && Clock::now() < open[i].deadline) kept.push_back(std::move(open[i]));
      }
      open = std::move(kept);
      if (fds[0].revents != 0 && !stopping && !accept_one(open))
        std::this_thread::sleep_for(PAUSE_AFTER_ERROR);
    }
  }
};

ControlServer::ControlServer(ActionFn on_action, MainLoop& loop, std::filesystem::path path)
    : state_(std::make_shared<State>()) {
  state_->on_action = std::move(on_action);
  state_->loop = &loop;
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

/*
 * Starts a private rclone server, learns its port from what it prints, and talks to it with small
 * hand-written HTTP requests over loopback. The constructor makes a random password, spawns the
 * server with it and reads lines until one holds the address; only then can `call` be used. Each
 * call opens its own connection, sends one POST and reads until the server closes. One deadline,
 * set at construction, covers the start and the calls together, so a slow start leaves less time
 * for the rest. Failures of the start, the socket or the answer are thrown as RcError.
 */
#include "cloud/rclone_rc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <random>

#include "cloud/rclone.h"
#include "core/text.h"

namespace rewindo {

using namespace std::chrono;

namespace {

// Must agree with the address given in `rclone_rc_server_call`; if that one changes alone, no line
// matches and the start fails.
constexpr std::string_view SERVING = "http://127.0.0.1:";
constexpr const char* USER = "rewindo";
constexpr milliseconds GRACE(2000);

// Eight 32-bit values, each padded to eight hex digits, make 64 characters. Hex holds nothing that
// would need escaping in the environment or in the credentials. `part` has room for the eight
// digits and the closing null.
std::string random_password() {
  std::random_device random;
  std::string hex;
  for (int i = 0; i < 8; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    hex += part;
  }
  return hex;
}

// Never negative, because poll() takes a negative time-out as "wait forever". Once the deadline
// has passed, 0 makes poll() look once and return.
int milliseconds_left(steady_clock::time_point deadline) {
  const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on the socket until the deadline.
void wait_for(int fd, short events, steady_clock::time_point deadline) {
  pollfd p{fd, events, 0};
  int ready;
  do {
    // The time left is worked out again after each interruption, so repeated signals cannot
    // stretch the wait past the deadline.
    ready = ::poll(&p, 1, milliseconds_left(deadline));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) throw RcError("rclone: tempo esgotado");
}

UniqueFd connect_loopback(int port, steady_clock::time_point deadline) {
  // Non-blocking, so that connecting, sending and receiving do their waiting in `wait_for`, where
  // the deadline applies.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) throw RcError(std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) throw RcError(std::strerror(errno));
    wait_for(fd.get(), POLLOUT, deadline);
    // The socket turns writable when the attempt ends, whether it worked or not; SO_ERROR tells
    // which.
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) throw RcError(std::strerror(error));
  }
  return fd;
}

// Sends the request and reads the answer to its end: HTTP/1.0, so the server closes after it.
std::string exchange(int port, std::string_view request, steady_clock::time_point deadline) {
  const UniqueFd fd = connect_loopback(port, deadline);
  while (!request.empty()) {
    wait_for(fd.get(), POLLOUT, deadline);
    // MSG_NOSIGNAL turns a connection closed by the server into an EPIPE error; otherwise SIGPIPE
    // would by default end our whole process.
    const ssize_t sent = ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
    // EINTR and EAGAIN are not failures: the loop goes back to `wait_for`, so the retries stay
    // within the deadline.
    if (sent < 0 && errno != EINTR && errno != EAGAIN) throw RcError(std::strerror(errno));
    if (sent > 0) request.remove_prefix(static_cast<size_t>(sent));
  }
  std::string response;
  char buffer[16384];
  while (true) {
    wait_for(fd.get(), POLLIN, deadline);
    const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
    // A zero read means the server closed its side, which is the only mark of the end used here;
    // Content-Length is not looked at.
    if (got == 0) return response;
    if (got > 0) response.append(buffer, static_cast<size_t>(got));
    if (got < 0 && errno != EINTR && errno != EAGAIN) throw RcError(std::strerror(errno));
  }
}

// rclone's own words for a failed call: its "error" field (the rest of the answer repeats the
// request, secrets and all).
std::string error_of(const HttpAnswer& answer) {
  const Json json = Json::parse(answer.body, nullptr, /*allow_exceptions=*/false);
  if (json.is_object())
    if (const auto error = json.find("error"); error != json.end() && error->is_string())
      return utf8_sanitize(error->get<std::string>());
  return "rclone: HTTP " + std::to_string(answer.status);
}

}  // namespace

std::optional<int> rc_port(std::string_view line) {
  const size_t at = line.find(SERVING);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(at + SERVING.size());
  int port = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
  if (ec != std::errc() || end == rest.data() + rest.size() || *end != '/') return std::nullopt;
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

std::optional<HttpAnswer> http_answer(std::string_view response) {
  constexpr std::string_view VERSION = "HTTP/1.";
  // The five characters after "HTTP/1." are the minor version, a space and three status digits. In
  // "HTTP/1.0 200" the space is at index 8 and the status starts at 9; the length check keeps
  // these accesses in range.
  if (!response.starts_with(VERSION) || response.size() < VERSION.size() + 5) return std::nullopt;
  const std::string_view status = response.substr(VERSION.size() + 2, 3);
  if (response[VERSION.size() + 1] != ' ') return std::nullopt;
  HttpAnswer answer;
  const auto [end, ec] =
      std::from_chars(status.data(), status.data() + status.size(), answer.status);
  // All three characters must be digits of the number, so "20x" fails, and so do "099" and "-10",
  // which are below 100.
  if (ec != std::errc() || end != status.data() + status.size() || answer.status < 100)
    return std::nullopt;
  const size_t body = response.find("\r\n\r\n");
  if (body == std::string_view::npos) return std::nullopt;
  answer.body = response.substr(body + 4);
  return answer;
}

std::string base64(std::string_view bytes) {
  static constexpr char DIGITS[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k)
      group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    // n input bytes give n + 1 digits and the rest is "=". For "M" (0x4D) the group is 0x4D0000,
    // whose first two 6-bit parts are 19 and 16: "TQ==".
    for (size_t k = 0; k < 4; ++k) out += k <= n ? DIGITS[(group >> (18 - 6 * k)) & 0x3F] : '=';
  }
  return out;
}

RcloneRc::RcloneRc(steady_clock::time_point deadline)
    : deadline_(deadline), password_(random_password()) {
  ProcessOptions o;
  o.output = Output::Stream;
  // Started by a worker that ends it before it ends itself; a crash of ours ends it too.
  o.end_with_parent = true;
  o.environment = {std::string("RCLONE_RC_USER=") + USER, "RCLONE_RC_PASS=" + password_};
  // Any standard exception from the spawn becomes an RcError, so callers have one type to catch.
  try {
    server_ = spawn_process(rclone_rc_server_call().argv, o);
  } catch (const std::exception& e) {
    throw RcError(e.what());
  }
  std::string said, line;
  ChildProcess::Read read;
  while ((read = server_->read_line(line, deadline_)) == ChildProcess::Read::Line) {
    if (const auto port = rc_port(line)) {
      port_ = *port;
      return;
    }
    // Lines before the address are kept, since the last of them is the reason reported if the
    // server ends early.
    said += line;
  }
  // The destructor does not run when a constructor throws, so the server has to be ended here
  // before either throw.
  server_->terminate_group(GRACE);
  if (read == ChildProcess::Read::TimedOut) throw RcError("rclone: tempo esgotado");
  const std::string reason = last_line(utf8_sanitize(said));
  throw RcError(reason.empty() ? "rclone rcd terminou" : reason);
}

RcloneRc::~RcloneRc() { server_->terminate_group(GRACE); }

Json RcloneRc::call(const std::string& method, const Json& input) {
  const std::string body = input.dump();
  // The length is that of the dumped text in bytes, as Content-Length requires, so `body` must be
  // sent exactly as dumped. `method` goes into the request line as it is and must not hold spaces
  // or line breaks.
  const std::string request = "POST /" + method +
                              " HTTP/1.0\r\n"
                              "Host: 127.0.0.1\r\n"
                              "Authorization: Basic " +
                              base64(std::string(USER) + ":" + password_) +
                              "\r\n"
                              "Content-Type: application/json\r\n"
                              "Content-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  const auto answer = http_answer(exchange(port_, request, deadline_));
  if (!answer) throw RcError("resposta ilegível do rclone");
  // Checked before the body is parsed as a result, because a failed call carries its reason in a
  // different field, which `error_of` reads.
  if (answer->status != 200) throw RcError(error_of(*answer));
  Json json = Json::parse(answer->body, nullptr, /*allow_exceptions=*/false);
  // Text that is not JSON parses to a discarded value, which is not an object either, so one test
  // covers both.
  if (!json.is_object()) throw RcError("resposta ilegível do rclone");
  // A configuration step that failed: "Error" holds its text.
  if (const auto error = json.find("Error");
      error != json.end() && error->is_string() && !error->get<std::string>().empty())
    throw RcError(utf8_sanitize(error->get<std::string>()));
  return json;
}

}  // namespace rewindo

/*
 * Builds a Unix socket address, makes a stream socket and connects it; the first two throw on
 * failure, while connecting hands back the errno for the caller to judge.
 */
#include "core/unix_socket.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace rewindo {

sockaddr_un unix_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // Equality is refused too, as the terminating zero needs a byte: a 108-byte field takes 107
  // characters.
  if (text.size() >= sizeof address.sun_path)
    throw std::system_error(ENAMETOOLONG, std::generic_category(), text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

UniqueFd unix_stream_socket(int flags) {
  UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
  if (!sock.valid()) throw std::system_error(errno, std::generic_category(), "socket");
  return sock;
}

int connect_unix(const UniqueFd& sock, const sockaddr_un& address) {
  const int rc = ::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  return rc == 0 ? 0 : errno;
}

}  // namespace rewindo

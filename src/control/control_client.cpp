/*
 * Delivers one text over a fresh Unix socket; the descriptor closes on return, and that end of
 * stream tells the server the text is complete.
 */
#include "control/control_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/paths.h"
#include "core/unix_socket.h"

namespace rewindo {

void send_action(const std::string& text) {
  const sockaddr_un address = unix_address(paths().control_sock);
  const UniqueFd sock = unix_stream_socket();
  // Bounds the connect and every send.
  const timeval timeout{3, 0};
  ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (const int err = connect_unix(sock, address))
    throw std::system_error(err, std::generic_category(), "connect");
  size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE error, not a fatal SIGPIPE; a short send resumes
    // from `done`.
    const ssize_t n = ::send(sock.get(), text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "send");
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace rewindo

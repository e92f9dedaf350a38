// Unix-domain stream sockets, shared by the control channel, its client and the recorder probe.
#pragma once

#include <sys/un.h>

#include <filesystem>

#include "core/unique_fd.h"

namespace rewindo {

// The address of a socket file. Throws std::system_error (ENAMETOOLONG) when the path does not
// fit in a Unix socket address.
sockaddr_un unix_address(const std::filesystem::path& path);

// A new close-on-exec Unix stream socket, with extra socket() flags such as SOCK_NONBLOCK.
// Throws std::system_error when none can be made.
UniqueFd unix_stream_socket(int flags = 0);

// Connects the socket to the file; 0 on success, else the errno of the failure.
int connect_unix(const UniqueFd& sock, const sockaddr_un& address);

}  // namespace rewindo

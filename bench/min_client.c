/* The least a control client can do: connect to the socket given as the first argument,
 * write the second argument, close. The baseline of action_client. */
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3 || strlen(argv[1]) >= sizeof(((struct sockaddr_un*)0)->sun_path)) return 1;
  struct sockaddr_un address = {.sun_family = AF_UNIX};
  strcpy(address.sun_path, argv[1]);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) return 1;
  const size_t len = strlen(argv[2]);
  const int sent = write(fd, argv[2], len) == (ssize_t)len;
  close(fd);
  return sent ? 0 : 1;
}

/*
 * Gives the cloud tests a temporary library, an rclone configuration and an upload service whose
 * background work is held back until a test runs it. Programs called by the code under test leave
 * their traces in files under the temporary folder: notifications in notify.log and, once
 * use_rclone() has installed its wrapper, copies in calls.log. The fixture parses these files back
 * into values to compare. Starting a WebDAV server rewrites the rclone configuration, because the
 * port is known only then.
 */
#include "cloud_env.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/doubles.h"

namespace rewindo::test {

namespace {

// The port in addr is left at 0, so the kernel picks a free one; getsockname then writes the
// choice back into addr. The socket is closed so that the server can bind the port itself.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Connecting succeeds only once something listens on the port, which makes this the readiness
// check for the server.
bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

constexpr const char* REAL_RCLONE = "/usr/bin/rclone";  // also named by the wrapper below

}  // namespace

// Returns only when the server takes connections, so a test can use it at once; otherwise it
// throws.
WebdavServer::WebdavServer(const fs::path& root) {
  fs::create_directories(root);
  port_ = free_port();
  ProcessOptions o;
  o.output = Output::Discard;
  child_ = spawn_process({REAL_RCLONE, "serve", "webdav", root.string(), "--addr",
                          "127.0.0.1:" + std::to_string(port_)},
                         o);
  if (!wait_until([&] { return accepts(port_); }))
    throw std::runtime_error("rclone serve webdav did not start");
}

WebdavServer::~WebdavServer() { stop(); }

// Can be called again, as the destructor does after a test has stopped the server: child_ is null
// by then. port_ is kept, so the configuration still names the dead address.
void WebdavServer::stop() {
  if (child_) child_->terminate(std::chrono::seconds(2));
  child_.reset();
}

// The returned function holds a pointer to this object, which must therefore outlive everyone who
// was given it.
Spawn DeferredSpawn::spawn() {
  return [this](Task t) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(t));
  };
}

size_t DeferredSpawn::pending() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

// The batch is swapped out so that the lock is not held while tasks run, and a task may queue more
// without deadlock. Tasks of one batch run at the same time on their own threads; the loop ends
// when a finished batch has left nothing new.
void DeferredSpawn::run_all() {
  while (true) {
    std::vector<Task> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(tasks_);
    }
    if (batch.empty()) return;
    std::vector<std::thread> threads;
    for (auto& t : batch) threads.emplace_back(std::move(t));
    for (auto& th : threads) th.join();
  }
}

// Gives notes a fixed order, so tests need not depend on which one arrived first.
std::vector<Note> sorted(std::vector<Note> notes) {
  std::sort(notes.begin(), notes.end());
  return notes;
}

void PrintTo(const Note& n, std::ostream* os) { *os << "{" << n.title << " | " << n.body << "}"; }

// Removing the write permission is enough for an ordinary user, but root ignores it; then the
// immutable flag is tried. ok_ is true only if a real attempt to create a file fails afterwards.
UnwritableFolder::UnwritableFolder(fs::path dir) : dir_(std::move(dir)) {
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  if (!writable()) {
    ok_ = true;
    return;
  }
  immutable_ = set_immutable(true);
  ok_ = immutable_ && !writable();
}

UnwritableFolder::~UnwritableFolder() {
  // The flag has to go first, since the permissions of an immutable folder cannot be changed.
  if (immutable_) set_immutable(false);
  fs::permissions(dir_, fs::perms::owner_all);
}

bool UnwritableFolder::writable() const {
  const fs::path probe = dir_ / ".probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

// Reads the present flags and changes a single bit, so the others survive. If reading fails, the
// && keeps the made-up value 0 from being written.
bool UnwritableFolder::set_immutable(bool on) const {
  const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

void CloudTest::SetUp() {
  std::error_code ec;
  fs::remove_all(paths().cache, ec);
  fs::remove(paths().cfg_file, ec);
  fs::create_directories(paths().cache);
  ::setenv("FAKE_NOTIFY_LOG", (tmp.path() / "notify.log").c_str(), 1);
  ::setenv("RCLONE_CONFIG", (tmp.path() / "rclone.conf").c_str(), 1);
  // A destination that does not answer fails at once instead of after rclone's retries.
  ::setenv("RCLONE_RETRIES", "1", 1);
  ::setenv("RCLONE_LOW_LEVEL_RETRIES", "1", 1);
  ::unsetenv("RCLONE_BWLIMIT");
  write_rclone_config();
  sandbox.link_double("notify-send");

  cfg.set(keys::BASE_DIR, (tmp.path() / "lib").string());
  // Needs BASE_DIR set just before, so that the folders are made inside the temporary library.
  ensure_dirs(cfg);
  ledger = std::make_unique<UploadLedger>();
  service = std::make_unique<UploadService>(cfg, destinations, *ledger, window.uploads_window(),
                                            spawn.spawn());
}

// Leftover tasks run while the ledger, the service and the server still exist.
void CloudTest::TearDown() {
  run_uploads();
  webdav.reset();
}

// Rewrites the whole file. The alias makes "loc:A" the folder cloud/A under the temporary folder,
// the same place local_remote_dir("A") returns.
void CloudTest::write_rclone_config() const {
  std::ofstream conf(tmp.path() / "rclone.conf");
  conf << "[loc]\ntype = alias\nremote = " << (tmp.path() / "cloud").string() << "\n";
  if (webdav)
    conf << "\n[dav]\ntype = webdav\nurl = http://127.0.0.1:" << webdav->port()
         << "/\nvendor = other\n";
}

// The loop moves each argument along, so it ends with the last in cloud and the one before in
// file: "copyto /x/a.mp4 loc:A/a.mp4" logs /x/a.mp4 and loc:A/. Because of exec, rclone keeps the
// logged pid.
void CloudTest::use_rclone() {
  // Records "pid present|absent file folder" for each copy (its last two operands, the folder
  // of the cloud path), then becomes the real rclone.
  const std::string script = R"(#!/bin/sh
PATH=/usr/bin:/bin
if [ "$1" = copyto ]; then
  for a in "$@"; do file=$cloud; cloud=$a; done
  folder=${cloud%/*}/
  if [ -e "$file" ]; then s=present; else s=absent; fi
  echo "$$ $s $file $folder" >> "$CALLS_LOG"
fi
exec /usr/bin/rclone "$@"
)";
  ::setenv("CALLS_LOG", (tmp.path() / "calls.log").c_str(), 1);
  sandbox.write_script("rclone", script);
}

// The server must exist before the configuration is written, which adds the [dav] section only
// when webdav is set.
WebdavServer& CloudTest::start_webdav() {
  webdav = std::make_unique<WebdavServer>(tmp.path() / "dav");
  write_rclone_config();
  return *webdav;
}

void CloudTest::set_targets(const std::vector<std::pair<std::string, bool>>& remotes_enabled) {
  Json list = Json::array();
  for (const auto& [remote, enabled] : remotes_enabled)
    list.push_back({{"remote", remote}, {"enabled", enabled}, {"default", false}});
  cfg.set(keys::TARGETS, list);
}

fs::path CloudTest::make_recording(const std::string& sub, const std::string& name, size_t size) {
  const fs::path p = tmp.path() / "lib" / sub / name;
  std::ofstream(p, std::ios::binary) << std::string(size, 'x');
  return p;
}

fs::path CloudTest::local_remote_dir(const std::string& folder) const {
  return tmp.path() / "cloud" / folder;
}

std::vector<Note> CloudTest::notes() const {
  std::vector<Note> out;
  for (auto& [title, body] : read_notifications(tmp.path() / "notify.log"))
    out.push_back({std::move(title), std::move(body)});
  return out;
}

void CloudTest::clear_notes() const { fs::remove(tmp.path() / "notify.log"); }

// n is a minimum: extra notes are returned too, and if the wait runs out the result holds whatever
// did arrive, so the caller's comparison shows it.
std::vector<Note> CloudTest::wait_notes(size_t n) const {
  wait_until([&] { return notes().size() >= n; });
  return sorted(notes());
}

// Reads the fields in the order the wrapper script echoes them; the two must change together.
std::vector<CopyCall> CloudTest::copy_calls() const {
  std::vector<CopyCall> out;
  for (const auto& line : read_lines(tmp.path() / "calls.log")) {
    std::istringstream in(line);
    CopyCall c;
    std::string state;
    in >> c.pid >> state >> c.file >> c.folder;
    c.file_present = state == "present";
    out.push_back(c);
  }
  return out;
}

// A queue file that yields no value comes back as a null Json.
Json CloudTest::queue_file() const { return read_json_file(paths().queue_file).value_or(Json()); }

void CloudTest::write_queue_file(const Json& q) const {
  write_file_atomic(paths().queue_file, dump_json(q));
}

}  // namespace rewindo::test

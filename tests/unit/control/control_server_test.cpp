#include "control/control_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/text.h"
#include "support/test_env.h"

namespace rewindo {
namespace {

using namespace std::chrono_literals;
using test::wait_until;
namespace fs = std::filesystem;

// The test's stand-in for the main loop: posted tasks wait in a queue until the test drains it.
class TaskQueue : public MainLoop {
 public:
  void post(Task t) override {
    const std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(t));
  }
  void post_after(std::chrono::milliseconds, Task t) override { post(std::move(t)); }
  void drain() {
    std::deque<Task> now;
    {
      const std::lock_guard lock(mutex_);
      now.swap(tasks_);
    }
    for (auto& t : now) t();
  }

 private:
  std::mutex mutex_;
  std::deque<Task> tasks_;
};

// A client socket connected to the server, closed when it goes.
class Client {
 public:
  explicit Client(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  // Sends everything it can; false when the server closed the connection first.
  bool send(const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // True once the server has closed its end.
  bool closed_by_peer(std::chrono::milliseconds within) {
    const timeval t{0, static_cast<suseconds_t>(within.count() * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    char c;
    return ::recv(fd_, &c, 1, 0) == 0;
  }

 private:
  int fd_;
  bool connected_ = false;
};

void send_one(const fs::path& path, const std::string& bytes) {
  Client c(path);
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.send(bytes));
}

class ControlServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ControlServer>(
        [this](std::string text) {
          EXPECT_EQ(std::this_thread::get_id(), test_thread_);  // only ever from the main loop
          actions_.push_back(std::move(text));
        },
        queue_, sock_);
    server_->start();
  }

  // Drains the queue until `n` actions have arrived.
  bool await_actions(size_t n, std::chrono::milliseconds timeout = 10s) {
    return wait_until(
        [&] {
          queue_.drain();
          return actions_.size() >= n;
        },
        timeout);
  }

  test::TempDir dir_;
  fs::path sock_ = dir_.path() / "control.sock";
  std::thread::id test_thread_ = std::this_thread::get_id();
  TaskQueue queue_;
  std::vector<std::string> actions_;
  std::unique_ptr<ControlServer> server_;
};

TEST_F(ControlServerTest, PostsTrimmedSanitisedTexts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"clip", "clip"},
      {"  clip\n", "clip"},
      {"\t\r\nsession \n", "session"},
      {"\xff"
       "cl\xc3"
       "ip\xfe",
       "clip"},                                                // invalid bytes dropped
      {"oauth:\xc3\xa7\xc3\xa3o", "oauth:\xc3\xa7\xc3\xa3o"},  // valid UTF-8 kept
      {"delete:both:/v/a:b.mp4", "delete:both:/v/a:b.mp4"},
  };
  for (const auto& [sent, expected] : cases) {
    send_one(sock_, sent);
    ASSERT_TRUE(await_actions(actions_.size() + 1)) << sent;
    EXPECT_EQ(actions_.back(), expected);
  }
}

// Connections that carry no text post nothing; the next client is served as usual.
TEST_F(ControlServerTest, EmptyAndBlankConnectionsPostNothing) {
  { Client empty(sock_); }
  send_one(sock_, " \n\t ");
  send_one(sock_, "\xff\xfe");
  send_one(sock_, "clip");
  ASSERT_TRUE(await_actions(1));
  std::this_thread::sleep_for(100ms);
  queue_.drain();
  EXPECT_EQ(actions_, std::vector<std::string>{"clip"});
}

TEST_F(ControlServerTest, SocketFileIsOursAlone) {
  struct stat st {};
  ASSERT_EQ(::lstat(sock_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A silent client is dropped 3 s after its accept; a client meanwhile is served.
TEST_F(ControlServerTest, SilentClientTimesOut) {
  Client silent(sock_);
  ASSERT_TRUE(silent.connected());
  const auto start = std::chrono::steady_clock::now();
  std::thread next([&] { send_one(sock_, "clip"); });
  EXPECT_TRUE(silent.closed_by_peer(10s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2900ms);
  next.join();
  ASSERT_TRUE(await_actions(1));
  EXPECT_EQ(actions_, std::vector<std::string>{"clip"});
}

// A client that sends a byte every two seconds holds up no other, and has 3 s from its accept
// however it trickles; what it sent is never posted.
TEST_F(ControlServerTest, ATricklingClientHoldsUpNoOther) {
  Client slow(sock_);
  ASSERT_TRUE(slow.connected());
  const auto accepted = std::chrono::steady_clock::now();
  std::thread trickle([&] {
    for (int i = 0; i < 5 && slow.send("c"); ++i) std::this_thread::sleep_for(2s);
  });
  std::this_thread::sleep_for(200ms);
  send_one(sock_, "clip");
  EXPECT_TRUE(await_actions(1, 1s)) << "the action waited for the slow client";
  EXPECT_TRUE(slow.closed_by_peer(5s));
  const auto held = std::chrono::steady_clock::now() - accepted;
  trickle.join();
  EXPECT_GE(held, 2900ms);
  EXPECT_LT(held, 3900ms);
  queue_.drain();
  EXPECT_EQ(actions_, std::vector<std::string>{"clip"});
}

// Reading stops soon after 64 KiB; what was read is posted like any text.
TEST_F(ControlServerTest, OversizedTextIsCut) {
  std::thread flood([&] {
    Client c(sock_);
    EXPECT_FALSE(c.send(std::string(4 << 20, 'a')));  // the server hangs up midway
  });
  ASSERT_TRUE(await_actions(1));
  flood.join();
  EXPECT_GT(actions_[0].size(), 65536u);
  EXPECT_LE(actions_[0].size(), 65536u + 4096u);
  EXPECT_EQ(actions_[0].find_first_not_of('a'), std::string::npos);
  send_one(sock_, "clip");
  ASSERT_TRUE(await_actions(2));
  EXPECT_EQ(actions_[1], "clip");
}

// A client that dies abruptly mid-message: whatever arrived before the end is its text, and
// the listener carries on.
TEST_F(ControlServerTest, KilledClientDoesNotStopTheListener) {
  test::PathSandbox sandbox;
  sandbox.write_script("dying-client",
                       "#!/usr/bin/python3\n"
                       "import os, socket, sys\n"
                       "s = socket.socket(socket.AF_UNIX)\n"
                       "s.connect(sys.argv[1])\n"
                       "s.send(b'scr')\n"
                       "os.kill(os.getpid(), 9)\n");
  ProcessOptions o;
  o.timeout = 10s;
  const ProcessResult r = run_process({"dying-client", sock_.string()}, o);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exit_code, -1);  // killed by its signal
  send_one(sock_, "clip");
  ASSERT_TRUE(await_actions(2));
  EXPECT_EQ(actions_, (std::vector<std::string>{"scr", "clip"}));
}

// A text that completes after the server is gone reaches nobody.
TEST_F(ControlServerTest, NothingIsPostedOnceTheServerIsGone) {
  {
    Client pending(sock_);
    ASSERT_TRUE(pending.send("clip"));
    std::this_thread::sleep_for(100ms);  // the listener is reading it
    server_.reset();
  }
  std::this_thread::sleep_for(300ms);
  queue_.drain();
  EXPECT_TRUE(actions_.empty());
}

// Another user's connection is dropped by the peer check even when the file would let it in.
TEST_F(ControlServerTest, OtherUsersAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  test::PathSandbox sandbox;
  sandbox.link_real("setpriv");
  // The server may hang up before the text is sent; getting in is what counts.
  sandbox.write_script("send-as",
                       "#!/usr/bin/python3\n"
                       "import socket, sys\n"
                       "s = socket.socket(socket.AF_UNIX)\n"
                       "s.connect(sys.argv[1])\n"
                       "print('connected', flush=True)\n"
                       "try:\n"
                       "    s.sendall(sys.argv[2].encode())\n"
                       "except OSError:\n"
                       "    pass\n");
  fs::permissions(dir_.path(), fs::perms::all);
  fs::permissions(sandbox.dir(), fs::perms::all);
  const Argv as_nobody = {"setpriv",
                          "--reuid=65534",
                          "--regid=65534",
                          "--clear-groups",
                          (sandbox.dir() / "send-as").string(),
                          sock_.string()};
  ProcessOptions o;
  o.timeout = 10s;

  Argv refused_by_mode = as_nobody;
  refused_by_mode.push_back("session");
  EXPECT_FALSE(run_process(refused_by_mode, o).ok());  // the 0600 file keeps it out

  fs::permissions(sock_, fs::perms::all);
  Argv refused_by_peer_check = as_nobody;
  refused_by_peer_check.push_back("screenshot");
  const ProcessResult r = run_process(refused_by_peer_check, o);
  EXPECT_EQ(trim(r.out), "connected") << r.error_text("");  // it got in ...

  send_one(sock_, "clip");
  ASSERT_TRUE(await_actions(1));
  std::this_thread::sleep_for(100ms);
  queue_.drain();
  EXPECT_EQ(actions_, std::vector<std::string>{"clip"});  // ... but only our own text counts
}

TEST(ControlServerSetup, ReplacesALeftoverFile) {
  test::TempDir dir;
  const fs::path sock = dir.path() / "control.sock";
  std::ofstream(sock) << "left behind";
  TaskQueue queue;
  std::vector<std::string> actions;
  ControlServer server([&](std::string t) { actions.push_back(t); }, queue, sock);
  server.start();
  EXPECT_TRUE(fs::is_socket(sock));
  send_one(sock, "clip");
  EXPECT_TRUE(wait_until([&] {
    queue.drain();
    return actions.size() == 1;
  }));
}

TEST(ControlServerSetup, ABoundSocketOfAnEarlierRunIsReplaced) {
  test::TempDir dir;
  const fs::path sock = dir.path() / "control.sock";
  TaskQueue queue;
  std::vector<std::string> first, second;
  auto earlier =
      std::make_unique<ControlServer>([&](std::string t) { first.push_back(t); }, queue, sock);
  earlier.reset();  // gone without removing its file, like a crashed instance
  ControlServer server([&](std::string t) { second.push_back(t); }, queue, sock);
  server.start();
  send_one(sock, "clip");
  EXPECT_TRUE(wait_until([&] {
    queue.drain();
    return second.size() == 1;
  }));
  EXPECT_TRUE(first.empty());
}

TEST(ControlServerSetup, SurvivesAFailingPost) {
  test::TempDir dir;
  const fs::path sock = dir.path() / "control.sock";
  TaskQueue queue;
  std::atomic<int> posts{0};
  std::vector<std::string> actions;
  // A main loop whose first post fails.
  struct FailingFirst : MainLoop {
    FailingFirst(TaskQueue& queue, std::atomic<int>& posts) : queue(queue), posts(posts) {}
    void post(Task t) override {
      if (posts++ == 0) throw std::runtime_error("main loop gone");
      queue.post(std::move(t));
    }
    void post_after(std::chrono::milliseconds, Task t) override { post(std::move(t)); }
    TaskQueue& queue;
    std::atomic<int>& posts;
  } loop(queue, posts);
  ControlServer server([&](std::string t) { actions.push_back(t); }, loop, sock);
  server.start();
  send_one(sock, "session");
  send_one(sock, "clip");
  EXPECT_TRUE(wait_until([&] {
    queue.drain();
    return actions.size() == 1;
  }));
  EXPECT_EQ(actions, std::vector<std::string>{"clip"});
}

TEST(ControlServerSetup, FailsWhenItCannotBind) {
  test::TempDir dir;
  TaskQueue queue;
  const auto make = [&](const fs::path& p) { ControlServer s([](std::string) {}, queue, p); };

  // Addresses hold 107 bytes and the terminating zero.
  const std::string base = dir.path().string() + "/";
  ASSERT_LT(base.size(), 100u);
  EXPECT_NO_THROW(make(base + std::string(107 - base.size(), 'a')));
  EXPECT_THROW(make(base + std::string(108 - base.size(), 'b')), std::system_error);

  EXPECT_THROW(make(dir.path() / "missing" / "control.sock"), std::system_error);
  fs::create_directory(dir.path() / "a-folder");
  EXPECT_THROW(make(dir.path() / "a-folder"), std::system_error);
}

}  // namespace
}  // namespace rewindo

// rclone's remote control against the real rclone, with a private configuration.
#include "cloud/rclone_rc.h"

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace rewindo {
namespace {

using namespace std::chrono_literals;
using test::fs::path;

TEST(RcPort, OnlyTheLoopbackAddressLine) {
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"2026/01/01 10:00:00 NOTICE: Serving remote control on http://127.0.0.1:41234/\n", 41234},
      {"Serving remote control on http://127.0.0.1:1/", 1},
      {"Serving remote control on http://127.0.0.1:65536/", std::nullopt},
      {"Serving remote control on http://127.0.0.1:0/", std::nullopt},
      {"Serving remote control on http://127.0.0.1:80", std::nullopt},
      {"Serving remote control on http://127.0.0.1:/", std::nullopt},
      {"Serving remote control on http://127.0.0.1:-5/", std::nullopt},
      {"Serving remote control on http://localhost:5572/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, port] : cases) EXPECT_EQ(rc_port(line), port) << line;
}

TEST(HttpAnswer, StatusAndBody) {
  const auto ok = http_answer("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n{}");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "{}");
  const auto empty = http_answer("HTTP/1.1 500 Internal Server Error\r\n\r\n");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 500);
  EXPECT_EQ(empty->body, "");
  // Each text breaks the form in its own way: headers with no blank line after them, a status with
  // a letter, a version without its minor number, a status below 100, no space before the status,
  // and an answer cut short.
  for (const char* bad :
       {"", "HTTP/1.0 200 OK\r\n", "HTTP/1.0 2x0 OK\r\n\r\n", "HTTP/2 200\r\n\r\n",
        "HTTP/1.0 099 X\r\n\r\n", "HTTP/1.0200 OK\r\n\r\n", "HTTP/1.0 20"})
    EXPECT_EQ(http_answer(bad).has_value(), false) << bad;
}

TEST(Base64, StandardAlphabetWithPadding) {
  // One to four bytes go through every padding length. In the last case the bytes 6f 3a ff give
  // "bzr/" and the lone fe gives "/g==", so a byte above 127 widened as a negative number would
  // show up here.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"rewindo:\xff\xfe", "cmV3aW5kbzr//g=="},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base64(bytes), text) << bytes;
}

class RcloneRcTest : public ::testing::Test {
 protected:
  // Runs before the test body builds its RcloneRc, so the child inherits the variable and rclone
  // leaves the user's own configuration alone.
  void SetUp() override { ::setenv("RCLONE_CONFIG", conf().c_str(), 1); }
  void TearDown() override { ::unsetenv("RCLONE_CONFIG"); }
  path conf() const { return tmp.path() / "rclone.conf"; }

  test::TempDir tmp;
};

// Finds the server among this process's children, so it must equal the arguments the server is
// started with. Port 0 lets the system pick a free one, which is why the real port has to be read
// from rclone's output.
const Argv SERVER = {"rclone", "rcd", "--rc-addr", "127.0.0.1:0"};

TEST_F(RcloneRcTest, WritesTheConfigurationAndEndsWithTheObject) {
  {
    // The argument is a point in time, not a duration. The inner block destroys the object before
    // the children are counted again: the destructor has to end the server.
    RcloneRc rc(std::chrono::steady_clock::now() + 30s);
    EXPECT_EQ(test::own_children(SERVER).size(), 1u);
    rc.call("config/create", {{"name", "here"},
                              {"type", "alias"},
                              {"parameters", {{"remote", "/somewhere"}}},
                              {"opt", {{"nonInteractive", true}}}});
    const Json dump = rc.call("config/dump", Json::object());
    EXPECT_EQ(dump["here"]["type"], "alias");
    EXPECT_EQ(dump["here"]["remote"], "/somewhere");
  }
  EXPECT_TRUE(test::own_children(SERVER).empty());
  // Read after the server is gone, so the alias must have reached the disk and not just the
  // server's memory.
  const auto lines = test::read_lines(conf());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "remote = /somewhere"), lines.end());
}

// rclone's answer to a failed call repeats the request: only its error text comes out.
TEST_F(RcloneRcTest, AFailedCallGivesRclonesWordsWithoutTheRequest) {
  RcloneRc rc(std::chrono::steady_clock::now() + 30s);
  try {
    rc.call("config/create", {{"name", "x"},
                              {"type", "nosuchtype"},
                              {"parameters", {{"token", "secret-7Q2"}}},
                              {"opt", {{"nonInteractive", true}}}});
    ADD_FAILURE() << "no error";
  } catch (const RcError& e) {
    EXPECT_EQ(std::string(e.what()), "couldn't find backend for type \"nosuchtype\"");
  }
}

// The server takes requests only with the password it got through its environment.
TEST_F(RcloneRcTest, AnotherClientWithoutThePasswordIsRefused) {
  RcloneRc rc(std::chrono::steady_clock::now() + 30s);
  ProcessOptions options;
  options.timeout = 30s;
  // This client gets the right port but no credentials. A failed exit alone could also mean that
  // nobody was listening; the 401 proves the server answered and refused.
  const ProcessResult r =
      run_process({"/usr/bin/rclone", "rc", "--url",
                   "http://127.0.0.1:" + std::to_string(rc.port()) + "/", "config/dump"},
                  options);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.err.find("401"), std::string::npos) << r.err;
}

TEST_F(RcloneRcTest, AServerThatCannotStartSaysWhy) {
  test::PathSandbox sandbox;
  sandbox.write_script("rclone",
                       "#!/bin/sh\necho 'Failed to start remote control: boom' >&2\n"
                       "exit 1\n");
  try {
    RcloneRc rc(std::chrono::steady_clock::now() + 30s);
    ADD_FAILURE() << "started";
  } catch (const RcError& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to start remote control: boom");
  }
  // The sandbox still hides the real rclone, so with the script removed there is no program to
  // start at all.
  sandbox.remove("rclone");
  try {
    RcloneRc rc(std::chrono::steady_clock::now() + 30s);
    ADD_FAILURE() << "started";
  } catch (const RcError& e) {
    EXPECT_EQ(std::string(e.what()), "rclone: programa não encontrado");
  }
}

}  // namespace
}  // namespace rewindo

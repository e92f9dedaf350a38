// The real program saving through the recorder double onto a small file system of its own (a
// tmpfs over the library): no capture starts without room, and a session stops cleanly before
// the disk fills.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include "e2e/app_fixture.h"

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;

class SmallDiskAppTest : public AppTest {
 protected:
  ~SmallDiskAppTest() override {
    if (app && !app->has_exited()) stop_app();
    if (mounted_) ::umount2(library().c_str(), MNT_DETACH);
  }

  // The library on a tmpfs of `size` ("8m", "2g"); false where this test may not mount.
  bool mount_library(const std::string& size) {
    fs::create_directories(library());
    mounted_ = ::mount("tmpfs", library().c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    return mounted_;
  }
  bool resize_library(const std::string& size) {
    return ::mount("tmpfs", library().c_str(), "tmpfs", MS_REMOUNT,
                   ("size=" + size).c_str()) == 0;
  }

 private:
  bool mounted_ = false;
};

TEST_F(SmallDiskAppTest, NoCaptureStartsWithoutRoomForIt) {
  if (!mount_library("8m")) GTEST_SKIP() << "no permission to mount a tmpfs";
  start_app();
  struct Case {
    const char *action, *folder, *needed;
  };
  // 20 Mbit/s with a 30 s buffer; a screenshot of the 1280x720 screen.
  for (const auto& [action, folder, needed] :
       {Case{"clip", "Clipes", "153.4 MB"}, Case{"session", "Sessoes", "1.4 GB"},
        Case{"screenshot", "Screenshots", "20.0 MB"}}) {
    SCOPED_TRACE(action);
    ASSERT_EQ(run_rewindo({"--action", action}).exit_code, 0);
    EXPECT_TRUE(wait_notified(
        "Pouco espaço em disco",
        "8.0 MB livres em " + (library() / folder).string() + "; são necessários " + needed));
    EXPECT_TRUE(fs::is_empty(library() / folder));
  }
  const auto requests = recorder_requests();
  for (const char* refused : {"save-replay", "start-replay-recording"})
    EXPECT_EQ(std::count(requests.begin(), requests.end(), refused), 0) << refused;
  const std::string log = read_text_file(paths().app_log).value_or("");
  EXPECT_NE(log.find("low disk space"), std::string::npos) << log;
}

TEST_F(SmallDiskAppTest, ASessionStopsWithAPlayableFileWhenTheDiskRunsLow) {
  if (!mount_library("2g")) GTEST_SKIP() << "no permission to mount a tmpfs";
  start_app();
  ASSERT_EQ(run_rewindo({"--action", "session"}).exit_code, 0);
  ASSERT_TRUE(wait_notified("Sessão", "gravando sessão"));
  ASSERT_TRUE(resize_library("8m"));  // under two minutes at 20 Mbps

  // The check runs every ten seconds on the status timer.
  ASSERT_TRUE(wait_until([&] { return !fs::is_empty(library() / "Sessoes"); }, 30s));
  const fs::path file = fs::directory_iterator(library() / "Sessoes")->path();
  EXPECT_TRUE(wait_notified("Sessão parada: pouco espaço em disco", file.filename().string()));
  const auto probe = tool({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                           "csv=p=0", file.string()});
  EXPECT_TRUE(probe.ok()) << probe.err;
  EXPECT_FALSE(probe.out.empty());
}

}  // namespace
}  // namespace rewindo::test

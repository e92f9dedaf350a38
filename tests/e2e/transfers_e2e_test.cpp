// Transfers end with the program, however it ends, and an unfinished upload waits for the next
// start: no copy outlives it to race a second copy of the same file.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>

#include "core/text.h"
#include "e2e/app_fixture.h"

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uintmax_t CLIP_BYTES = 4 << 20;

// A recording left queued by an earlier run, and rclone held to 64 KiB/s through its
// environment: the copy takes a minute.
class SlowUploadTest : public CloudAppTest {
 protected:
  SlowUploadTest() {
    fs::create_directories(clip.parent_path());
    std::ofstream(clip) << std::string(CLIP_BYTES, 'x');
    key = fs::weakly_canonical(clip).string();
    fs::create_directories(paths().cache);
    write_file_atomic(paths().queue_file, dump_json(queued()));
    ::setenv("RCLONE_BWLIMIT", "64k", 1);
  }
  ~SlowUploadTest() override {
    ::unsetenv("RCLONE_BWLIMIT");
    for (const pid_t pid : copies()) ::kill(pid, SIGKILL);  // left by a failing run
  }

  Json queued() const { return Json::array({Json{{"path", key}, {"target", "dest:Rewindo"}}}); }

  // rclone processes copying the recording.
  std::vector<pid_t> copies() const {
    return own_processes([&](const Argv& args) {
      return !args.empty() && base_name(args[0]) == "rclone" &&
             std::find(args.begin(), args.end(), "copyto") != args.end() &&
             std::find(args.begin(), args.end(), key) != args.end();
    });
  }

  void start_copying() {
    start_app({"--minimized"});
    ASSERT_TRUE(wait_until([&] { return copies().size() == 1; }, 20s));
  }

  fs::path clip = library() / "Clipes" / "Replay_long.mp4";
  std::string key;
};

TEST_F(SlowUploadTest, AnOrderlyQuitEndsTheCopyAndTheNextStartSendsItOnce) {
  start_copying();
  EXPECT_EQ(stop_app(), 0);
  EXPECT_TRUE(copies().empty()) << "ended before the exit";
  EXPECT_EQ(read_json_file(paths().queue_file), queued());
  EXPECT_FALSE(
      doubles.notified("Falha no upload", "Replay_long.mp4 → dest:Rewindo (veja rclone.log)"));
  EXPECT_FALSE(fs::exists(cloud / "Rewindo" / "Replay_long.mp4"));  // nothing partial under it

  ::unsetenv("RCLONE_BWLIMIT");
  start_app({"--minimized"});
  EXPECT_TRUE(wait_notified("Enviado para a nuvem", "Replay_long.mp4 → dest:Rewindo"));
  EXPECT_TRUE(wait_until([&] { return read_json_file(paths().queue_file) == Json::array(); }));
  EXPECT_EQ(fs::file_size(cloud / "Rewindo" / "Replay_long.mp4"), CLIP_BYTES);
  EXPECT_FALSE(fs::exists(cloud / "Rewindo" / "Replay_long.mp4.part"));
  const auto notes = doubles.notifications();
  EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                          [](const auto& n) { return n.first == "Enviado para a nuvem"; }),
            1);
}

// "cancel-upload:PATH" from a script ends the running copy with its group: no copy left, the
// queue empty, nothing stamped, no partial file in the destination, and the notification.
TEST_F(SlowUploadTest, ACancelFromAScriptEndsTheCopyAndLeavesNothing) {
  start_copying();
  EXPECT_EQ(run_rewindo({"--action", "cancel-upload:" + clip.string()}).exit_code, 0);
  EXPECT_TRUE(wait_notified("Envio cancelado", "Replay_long.mp4"));
  EXPECT_TRUE(copies().empty());
  EXPECT_EQ(read_json_file(paths().queue_file), Json::array());
  EXPECT_FALSE(read_json_file(paths().uploaded_file).value_or(Json::object()).contains(key));
  EXPECT_FALSE(fs::exists(cloud / "Rewindo" / "Replay_long.mp4"));
  EXPECT_FALSE(
      doubles.notified("Falha no upload", "Replay_long.mp4 → dest:Rewindo (veja rclone.log)"));
  EXPECT_EQ(stop_app(), 0);
}

TEST_F(SlowUploadTest, AKilledProgramTakesItsCopyAlong) {
  start_copying();
  ::kill(app->pid(), SIGKILL);
  ASSERT_TRUE(app->wait_for(10s));
  EXPECT_TRUE(wait_until([&] { return copies().empty(); }, 5s));
  EXPECT_EQ(read_json_file(paths().queue_file), queued());
}

}  // namespace
}  // namespace rewindo::test

// Uploads one can watch and stop, and that wait while a game is full screen: the uploader
// against the real rclone on a local (alias) remote, and against scripted rclones for the lines
// a real one does not print on demand.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "cloud/item_actions.h"
#include "cloud_env.h"

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;

bool gone_or_zombie(int pid) {
  const auto stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  const auto close = stat->rfind(')');
  return close != std::string::npos && stat->substr(close + 2, 1) == "Z";
}

class UploadWatchTest : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    set_targets({{"loc:A", true}});
  }
  // Runs the uploader on a thread of its own while the test thread plays the main loop.
  void start_uploader() {
    uploader_ = std::thread([this] { service->process_uploads(); });
  }
  void join_uploader() {
    if (uploader_.joinable()) uploader_.join();
  }
  void TearDown() override {
    join_uploader();
    CloudTest::TearDown();
  }
  // Plays the main loop until a copy of the file has shown progress.
  bool progress_shown(const fs::path& file) {
    return window.run_until([&] {
      for (const auto& [at, v] : window.uploads_shown)
        if (v.current == file_key(file.string()) && v.stats && v.stats->bytes > 0) return true;
      return false;
    });
  }
  const UploadsView& last_view() { return window.uploads_shown.back().second; }
  // Plays the main loop until the window shows no upload left.
  bool shows_nothing_left() {
    return window.run_until([&] {
      return !window.uploads_shown.empty() && last_view().current.empty() &&
             last_view().queued.empty();
    });
  }
  bool has_note(const Note& note) const {
    const auto all = notes();
    return std::find(all.begin(), all.end(), note) != all.end();
  }

  std::thread uploader_;
};

// The bar moves through several statistics lines of a limited copy; updates reach the main loop a
// quarter second apart at least; the limit is kept; the end shows the file as done.
TEST_F(UploadWatchTest, ALimitedCopyShowsItsProgressAtMostFourTimesASecond) {
  use_rclone();
  cfg.set(keys::CLOUD_BWLIMIT_KBPS, 8192);
  const fs::path clip = make_recording("Clipes", "Replay_1.mp4", 24 << 20);  // about 3 s
  const fs::path next = make_recording("Clipes", "Replay_2.mp4");
  service->enqueue_files({clip.string(), next.string()}, std::nullopt);
  start_uploader();
  ASSERT_TRUE(shows_nothing_left());
  join_uploader();

  std::vector<RcloneStats> seen;
  for (const auto& [at, v] : window.uploads_shown)
    if (v.current == file_key(clip.string()) && v.stats) seen.push_back(*v.stats);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const RcloneStats& s) {
    return percent_of(s) > 0 && percent_of(s) < 100;
  }));
  for (const auto& s : seen) {
    EXPECT_EQ(s.total, 24 << 20);
    EXPECT_LT(s.speed, 1.5 * 8192 * 1024);  // --bwlimit 8192k
  }
  // While the first one copies, the second one waits in the queue.
  const auto while_first = std::find_if(
      window.uploads_shown.begin(), window.uploads_shown.end(),
      [&](const auto& shown) { return shown.second.current == file_key(clip.string()); });
  ASSERT_NE(while_first, window.uploads_shown.end());
  EXPECT_EQ(upload_state(while_first->second, file_key(next.string())), UploadState::Queued);
  for (size_t i = 1; i < window.uploads_shown.size(); ++i)
    EXPECT_GE(window.uploads_shown[i].first - window.uploads_shown[i - 1].first, 240ms);
  EXPECT_TRUE(ledger->is_uploaded(clip.string()));
  EXPECT_TRUE(ledger->is_uploaded(next.string()));
}

// A scripted rclone prints what a real one may: a line that is not JSON, statistics with a total
// of zero, an error line, a last line without its newline. The log holds it all byte for byte;
// only the statistics line reaches the window; the copy still counts as done.
TEST_F(UploadWatchTest, EveryLineGoesToTheLogAndOnlyStatisticsReachTheWindow) {
  const std::string printed =
      "2026/12/17 00:26:05 NOTICE: not json at all\n"
      "{\"level\":\"warning\",\"stats\":{\"bytes\":0,\"totalBytes\":0,\"speed\":0,\"eta\":null}}\n"
      "{\"level\":\"error\",\"msg\":\"retrying\"}\n"
      "\n"
      "{\"stats\": {\"bytes\": 5";
  std::ofstream(tmp.path() / "printed") << printed;
  // A pause after the lines, so that the window sees them before the copy's end; the other
  // calls (the remote's features, the move into place) print nothing and succeed.
  sandbox.write_script("rclone", "#!/bin/sh\n[ \"$1\" = copyto ] || exit 0\n/bin/cat '" +
                                     (tmp.path() / "printed").string() + "'\n/bin/sleep 0.6\n");
  std::ofstream(paths().rclone_log) << "before\n";
  const fs::path clip = make_recording("Clipes", "Replay_1.mp4");
  service->enqueue_files({clip.string()}, std::nullopt);
  start_uploader();
  ASSERT_TRUE(shows_nothing_left());
  join_uploader();

  EXPECT_EQ(read_text_file(paths().rclone_log), "before\n" + printed);
  std::vector<RcloneStats> seen;
  for (const auto& [at, v] : window.uploads_shown)
    if (v.stats) seen.push_back(*v.stats);
  EXPECT_EQ(seen, (std::vector<RcloneStats>{{0, 0, 0, std::nullopt}}));
  EXPECT_TRUE(ledger->is_uploaded(clip.string()));  // rclone said it succeeded
  EXPECT_EQ(queue_file(), Json::array());
}

// Without any statistics line, or cut off by a kill: the entry leaves the queue either way, the
// killed copy is reported, nothing partial is stamped or left in the destination.
TEST_F(UploadWatchTest, ACopyWithoutStatisticsAndACopyKilledMidWay) {
  sandbox.write_script("rclone", "#!/bin/sh\nexit 0\n");
  const fs::path quiet = make_recording("Clipes", "Replay_quiet.mp4");
  service->enqueue_files({quiet.string()}, std::nullopt);
  start_uploader();
  ASSERT_TRUE(shows_nothing_left());
  join_uploader();
  EXPECT_TRUE(ledger->is_uploaded(quiet.string()));

  fs::remove(sandbox.dir() / "rclone");
  use_rclone();
  cfg.set(keys::CLOUD_BWLIMIT_KBPS, 100);
  const fs::path clip = make_recording("Clipes", "Replay_1.mp4", 2 << 20);
  service->enqueue_files({clip.string()}, std::nullopt);
  start_uploader();
  ASSERT_TRUE(progress_shown(clip));
  const int rclone_pid = copy_calls().back().pid;
  ::kill(rclone_pid, SIGKILL);
  ASSERT_TRUE(shows_nothing_left());
  join_uploader();

  EXPECT_TRUE(gone_or_zombie(rclone_pid));
  EXPECT_EQ(queue_file(), Json::array());
  EXPECT_FALSE(ledger->cloud_entry(clip.string()));
  EXPECT_FALSE(fs::exists(local_remote_dir("A") / "Replay_1.mp4"));
  EXPECT_TRUE(wait_until([&] {
    return has_note({"Falha no upload", "Replay_1.mp4 → loc:A (veja rclone.log)"});
  }));
}

// A cancel mid-copy ends rclone, stamps nothing, leaves no partial file in the destination and
// says nothing of a failure; the next file in the queue goes on.
TEST_F(UploadWatchTest, ACancelMidCopyEndsItAndTheNextUploadRuns) {
  use_rclone();
  cfg.set(keys::CLOUD_BWLIMIT_KBPS, 200);
  const fs::path clip = make_recording("Clipes", "Replay_1.mp4", 4 << 20);
  const fs::path next = make_recording("Clipes", "Replay_2.mp4");
  service->enqueue_files({clip.string(), next.string()}, {{"loc:A", "loc:B"}});
  start_uploader();
  ASSERT_TRUE(progress_shown(clip));
  const int rclone_pid = copy_calls().back().pid;

  EXPECT_TRUE(service->cancel_upload(clip.string()));
  EXPECT_TRUE(gone_or_zombie(rclone_pid));
  ASSERT_TRUE(shows_nothing_left());
  join_uploader();

  EXPECT_FALSE(ledger->cloud_entry(clip.string()));
  EXPECT_FALSE(fs::exists(local_remote_dir("A") / "Replay_1.mp4"));
  EXPECT_FALSE(fs::exists(local_remote_dir("B") / "Replay_1.mp4"));  // its other entry went too
  EXPECT_EQ(ledger->uploaded_targets(next.string()), (std::vector<std::string>{"loc:A", "loc:B"}));
  EXPECT_EQ(queue_file(), Json::array());
  window.settle();
  for (const auto& n : notes()) EXPECT_NE(n.title, "Falha no upload") << n.body;

  // "Enviar" queues it again.
  cfg.set(keys::CLOUD_BWLIMIT_KBPS, 0);
  service->upload_now(clip.string(), "loc:A", true);
  run_uploads();
  EXPECT_TRUE(ledger->is_in_target(clip.string(), "loc:A"));
}

// "Enviar todos" pressed while a cancel is still ending its copy (rclone takes a second to go
// after the signal here): the request queued after the cancel survives it, the new copy is not
// ended in its place, and the file reaches both destinations.
TEST_F(UploadWatchTest, ARequestQueuedWhileACancelEndsItsCopySurvivesTheCancel) {
  const std::string script = R"(#!/bin/sh
PATH=/usr/bin:/bin
case "$1" in copy|copyto)
  for a in "$@"; do file=$folder; folder=$a; done
  echo "$$ present $file $folder" >> "$CALLS_LOG"
  trap 'sleep 1; exit 143' TERM
  /usr/bin/rclone "$@" &
  wait $!
  exit $?
esac
exec /usr/bin/rclone "$@"
)";
  ::setenv("CALLS_LOG", (tmp.path() / "calls.log").c_str(), 1);
  sandbox.write_script("rclone", script);
  set_targets({{"loc:A", true}, {"loc:B", true}});
  cfg.set(keys::CLOUD_BWLIMIT_KBPS, 200);
  const fs::path clip = make_recording("Clipes", "Replay_1.mp4", 4 << 20);
  service->enqueue_files({clip.string()}, std::nullopt);
  start_uploader();
  ASSERT_TRUE(progress_shown(clip));

  std::thread cancel([&] { EXPECT_TRUE(service->cancel_upload(clip.string())); });
  ASSERT_TRUE(wait_until([&] { return queue_file() == Json::array(); }));
  cfg.set(keys::CLOUD_BWLIMIT_KBPS, 0);
  EXPECT_EQ(service->enqueue_files({clip.string()}, std::nullopt), 2);
  cancel.join();
  ASSERT_TRUE(shows_nothing_left());
  join_uploader();
  run_uploads();

  EXPECT_EQ(ledger->uploaded_targets(clip.string()), (std::vector<std::string>{"loc:A", "loc:B"}));
  EXPECT_EQ(fs::file_size(local_remote_dir("A") / "Replay_1.mp4"), 4u << 20);
  EXPECT_EQ(fs::file_size(local_remote_dir("B") / "Replay_1.mp4"), 4u << 20);
  EXPECT_EQ(queue_file(), Json::array());
}

// Nothing to end: a file that finished a moment earlier stays uploaded and stamped, and a file
// never queued has nothing to cancel.
TEST_F(UploadWatchTest, ACancelAfterTheCopyFinishedChangesNothing) {
  use_rclone();
  const fs::path clip = make_recording("Clipes", "Replay_1.mp4");
  service->enqueue_files({clip.string()}, std::nullopt);
  run_uploads();
  ASSERT_TRUE(ledger->is_uploaded(clip.string()));

  EXPECT_FALSE(service->cancel_upload(clip.string()));
  EXPECT_FALSE(service->cancel_upload((tmp.path() / "never.mp4").string()));
  EXPECT_TRUE(ledger->is_uploaded(clip.string()));
  EXPECT_TRUE(fs::exists(local_remote_dir("A") / "Replay_1.mp4"));
}

// While a game is full screen (and the setting asks so) no copy starts, a running one finishes,
// and the queue runs on once the game leaves; a cancel meanwhile just empties the queue.
TEST_F(UploadWatchTest, APauseForTheGameInFront) {
  use_rclone();
  cfg.set(keys::CLOUD_PAUSE_IN_GAMES, true);
  cfg.set(keys::CLOUD_BWLIMIT_KBPS, 500);
  const fs::path running = make_recording("Clipes", "Replay_1.mp4", 1 << 20);
  const fs::path waiting = make_recording("Clipes", "Replay_2.mp4");
  service->enqueue_files({running.string(), waiting.string()}, std::nullopt);
  start_uploader();
  ASSERT_TRUE(progress_shown(running));

  service->set_game_in_front(true);
  EXPECT_TRUE(service->paused());
  join_uploader();  // the running copy finished; the next one did not start
  EXPECT_TRUE(ledger->is_uploaded(running.string()));
  EXPECT_FALSE(ledger->is_uploaded(waiting.string()));
  EXPECT_EQ(queue_file().size(), 1u);
  EXPECT_FALSE(service->uploading());
  window.run_until([&] { return !window.uploads_shown.empty() && last_view().current.empty(); });
  EXPECT_TRUE(last_view().paused);
  EXPECT_EQ(tray_tooltip(last_view(), DAEMON_KEYS), "Rewindo — envios pausados (1 na fila)");
  run_uploads();  // a start meanwhile waits as well
  EXPECT_EQ(copy_calls().size(), 1u);

  service->set_game_in_front(false);
  EXPECT_FALSE(service->paused());
  run_uploads();
  EXPECT_TRUE(ledger->is_uploaded(waiting.string()));

  // A cancel during the pause.
  const fs::path third = make_recording("Clipes", "Replay_3.mp4");
  service->set_game_in_front(true);
  service->enqueue_files({third.string()}, std::nullopt);
  run_uploads();
  EXPECT_TRUE(service->cancel_upload(third.string()));
  EXPECT_EQ(queue_file(), Json::array());
  service->set_game_in_front(false);
  run_uploads();
  EXPECT_FALSE(ledger->cloud_entry(third.string()));
  EXPECT_EQ(copy_calls().size(), 2u);

  // With the setting off a game in front changes nothing.
  cfg.set(keys::CLOUD_PAUSE_IN_GAMES, false);
  service->set_game_in_front(true);
  EXPECT_FALSE(service->paused());
}

// Deleting a recording that is being uploaded ends its copy first, quietly: "Apagado" is the
// only word, and the cloud keeps no copy.
TEST_F(UploadWatchTest, DeletingAFileWhileItUploadsCancelsTheUploadFirst) {
  use_rclone();
  cfg.set(keys::CLOUD_BWLIMIT_KBPS, 200);
  CloudItems items(cfg, destinations, *ledger, *service, window, window, window, spawn.spawn());
  const fs::path clip = make_recording("Clipes", "Replay_1.mp4", 4 << 20);
  service->enqueue_files({clip.string()}, std::nullopt);
  start_uploader();
  ASSERT_TRUE(progress_shown(clip));
  clear_notes();

  EXPECT_TRUE(items.delete_item(clip.string(), DeleteMode::Both));
  join_uploader();
  EXPECT_FALSE(fs::exists(clip));
  EXPECT_FALSE(fs::exists(local_remote_dir("A") / "Replay_1.mp4"));
  EXPECT_FALSE(ledger->cloud_entry(clip.string()));
  EXPECT_EQ(queue_file(), Json::array());
  EXPECT_EQ(wait_notes(1), std::vector<Note>({{"Apagado", "Replay_1.mp4 (local e nuvem)"}}));
  window.settle();
  EXPECT_EQ(notes().size(), 1u);
}

}  // namespace
}  // namespace rewindo::test

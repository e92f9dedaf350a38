// The uploader against the real rclone: a local (alias) remote and a WebDAV server on 127.0.0.1.
#include "cloud/uploader.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <fstream>
#include <thread>

#include "cloud_env.h"

namespace rewindo::test {
namespace {

using Remotes = std::vector<std::string>;

// The marker text makes a comparison with an absent file fail with a readable message, where
// dereferencing the empty optional would be undefined.
std::string contents(const fs::path& p) { return read_text_file(p).value_or("<missing>"); }

// Tells whether a process has ended, from its /proc stat line. A zombie counts as ended, because a
// killed process keeps its entry until its parent reaps it.
bool gone_or_zombie(int pid) {
  const auto stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  // The process name stands in parentheses and may itself hold spaces or a ')', so the search runs
  // from the end. In "42 (rclone) Z 1" the last ')' is at index 10 and the state letter at 12.
  const auto close = stat->rfind(')');
  return close != std::string::npos && stat->substr(close + 2, 1) == "Z";
}

class UploaderTest : public CloudTest {};

// Deleting after upload has to wait until every enabled destination has the file. The recorded
// calls show this: the file is still present when the second copy starts and gone once that copy
// is done.
TEST_F(UploaderTest, TwoDestinationsUploadInOrderAndDeleteAfterTheLast) {
  use_rclone();
  start_webdav();
  set_targets({{"loc:Rewindo", true}, {"dav:Rewindo", true}});
  cfg.set(keys::CLOUD_ENABLED, true);
  cfg.set(keys::CLOUD_DELETE, true);
  const fs::path clip = make_recording("Clipes", "Replay_1.mp4", 4096);

  service->maybe_upload(clip.string(), MediaKind::Clip, std::nullopt);
  ASSERT_EQ(queue_file().size(), 2u);
  run_uploads();

  const auto calls = copy_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].folder, "loc:Rewindo/");
  EXPECT_EQ(calls[1].folder, "dav:Rewindo/");
  EXPECT_TRUE(calls[1].file_present);  // kept after the first copy
  EXPECT_FALSE(fs::exists(clip));      // deleted after the second
  EXPECT_EQ(contents(local_remote_dir("Rewindo") / "Replay_1.mp4"), std::string(4096, 'x'));
  EXPECT_EQ(contents(tmp.path() / "dav/Rewindo/Replay_1.mp4"), std::string(4096, 'x'));
  EXPECT_EQ(queue_file(), Json::array());
  EXPECT_EQ(ledger->uploaded_targets(clip.string()), (Remotes{"loc:Rewindo", "dav:Rewindo"}));
  // The stamps outlive the local file, which is how a deleted recording is still known to be in
  // the cloud.
  EXPECT_TRUE(ledger->is_cloud_only(clip.string()));
  // The ledger on disk must match the one in memory, or a restart would lose stamps.
  EXPECT_EQ(read_json_file(paths().uploaded_file), *ledger->snapshot());
  // The library refreshes wait for the main loop, so they have to be run before they are counted,
  // one for each finished copy.
  window.run_pending();
  EXPECT_EQ(window.count("refresh_library"), 2);
  EXPECT_EQ(wait_notes(3), sorted({{"Nuvem", "2 envio(s) na fila"},
                                   {"Enviado para a nuvem", "Replay_1.mp4 → loc:Rewindo"},
                                   {"Enviado para a nuvem", "Replay_1.mp4 → dav:Rewindo"}}));
}

TEST_F(UploaderTest, ASessionFollowsTheRuleOfTheGameInFrontWhenItBegan) {
  use_rclone();
  set_targets({{"loc:All", true}, {"loc:Games", true}});
  cfg.set(keys::RULES, Json::parse(R"({"Game": ["loc:Games"]})"));
  cfg.set(keys::CLOUD_ENABLED, true);
  // The foreground state names another application on purpose. If the service looked there and not
  // at the "Game" argument, no rule would match and loc:All would get a copy as well.
  fg.set_last_fs_app("Browser");
  fg.set_current_app("Browser");
  const fs::path session = make_recording("Sessoes", "Video_1.mp4");

  service->maybe_upload(session.string(), MediaKind::Session, "Game");
  run_uploads();

  ASSERT_EQ(copy_calls().size(), 1u);
  EXPECT_TRUE(fs::exists(local_remote_dir("Games") / "Video_1.mp4"));
  EXPECT_FALSE(fs::exists(local_remote_dir("All")));
  EXPECT_TRUE(fs::exists(session));  // deleting after upload is off
}

TEST_F(UploaderTest, ADisabledDestinationGetsNothingNewButItsQueuedUploadsStillRun) {
  use_rclone();
  set_targets({{"loc:A", true}, {"loc:B", false}});
  cfg.set(keys::CLOUD_ENABLED, true);
  cfg.set(keys::CLOUD_DELETE, true);
  const fs::path clip = make_recording("Clipes", "Replay_1.mp4");

  service->maybe_upload(clip.string(), MediaKind::Clip, std::nullopt);
  // Only loc:A is queued, since loc:B is already disabled at this point.
  ASSERT_EQ(queue_file().size(), 1u);
  // Switched off after queueing: the enabled flag decides what gets queued, not whether an entry
  // already waiting is copied.
  Destinations(cfg, fg).set_target_flag("loc:A", TargetFlag::Enabled, false);
  run_uploads();

  EXPECT_TRUE(fs::exists(local_remote_dir("A") / "Replay_1.mp4"));
  EXPECT_FALSE(fs::exists(local_remote_dir("B")));
  EXPECT_FALSE(fs::exists(clip));  // no enabled destination is missing it
}

TEST_F(UploaderTest, AChangedFileIsQueuedAgain) {
  use_rclone();
  set_targets({{"loc:A", true}});
  const fs::path clip = make_recording("Clipes", "Replay_1.mp4");
  service->upload_existing();
  run_uploads();
  ASSERT_TRUE(ledger->is_uploaded(clip.string()));
  // Waits for the queued and sent notes first, so that neither arrives after the clearing and is
  // taken for a note of the next step.
  wait_notes(2);

  clear_notes();
  service->upload_existing();
  EXPECT_EQ(wait_notes(1), std::vector<Note>({{"Nuvem", "tudo já está na nuvem"}}));
  EXPECT_EQ(spawn.pending(), 0u);

  // Appending changes the file itself, so its stamp no longer matches and the same path counts as
  // not uploaded.
  std::ofstream(clip, std::ios::app) << "changed";
  EXPECT_FALSE(ledger->is_uploaded(clip.string()));
  clear_notes();
  service->upload_existing();
  EXPECT_EQ(wait_notes(1), std::vector<Note>({{"Nuvem", "1 envio(s) na fila"}}));
  run_uploads();
  EXPECT_EQ(copy_calls().size(), 2u);
  // The second copy has to replace the remote file, not leave the older content under the same
  // name.
  EXPECT_EQ(contents(local_remote_dir("A") / "Replay_1.mp4"), contents(clip));
  EXPECT_TRUE(ledger->is_uploaded(clip.string()));
}

TEST_F(UploaderTest, AServerThatStoppedFailsItsEntryAndLeavesFileAndLedgerAlone) {
  use_rclone();
  start_webdav();
  set_targets({{"loc:A", true}, {"dav:R", true}});
  cfg.set(keys::CLOUD_DELETE, true);
  const fs::path clip = make_recording("Clipes", "Replay_1.mp4");
  service->upload_existing();
  ASSERT_EQ(queue_file().size(), 2u);

  // Stopped only after queueing, so the entry is sound and it is the copy that fails.
  webdav->stop();
  run_uploads();

  EXPECT_EQ(copy_calls().size(), 2u);
  EXPECT_EQ(queue_file(), Json::array());  // not retried
  // Delete after upload is on, but dav:R never received the file, so the local copy has to stay.
  EXPECT_TRUE(fs::exists(clip));
  EXPECT_EQ(ledger->uploaded_targets(clip.string()), Remotes{"loc:A"});
  window.run_pending();
  // Only the successful copy refreshes the library; the failed one does not.
  EXPECT_EQ(window.count("refresh_library"), 1);
  EXPECT_GT(fs::file_size(paths().rclone_log), 0u);
  const auto notes = wait_notes(3);
  EXPECT_NE(std::find(notes.begin(), notes.end(),
                      Note{"Falha no upload", "Replay_1.mp4 → dav:R (veja rclone.log)"}),
            notes.end());
}

// The uploader runs as a process of its own here, so that SIGKILL can end it with no chance to
// clean up. An entry must therefore stay in the queue file until its copy is over, or the cut-off
// upload would be lost.
TEST_F(UploaderTest, AnUploadCutOffWithItsProcessRunsAgainLater) {
  use_rclone();
  set_targets({{"loc:A", true}});
  // The separate process cannot see this test's settings in memory, so they have to be on disk
  // before it starts.
  save_cfg(cfg);
  const fs::path big = make_recording("Clipes", "Replay_big.mp4", 300'000);
  const fs::path small = make_recording("Clipes", "Replay_small.mp4");
  const Json waiting = Json::array({make_queue_entry(file_key(big.string()), "loc:A"),
                                    make_queue_entry(file_key(small.string()), "loc:A")});
  write_queue_file(waiting);

  ::setenv("RCLONE_BWLIMIT", "30k", 1);  // about ten seconds for the big one
  ProcessOptions quiet;
  quiet.output = Output::Discard;
  auto uploader = spawn_process({(build_dir() / "tests/cloud_uploader").string()}, quiet);
  ASSERT_TRUE(wait_until([&] { return copy_calls().size() == 1; }));
  uploader->send_signal(SIGKILL);
  ASSERT_TRUE(uploader->wait_for(std::chrono::seconds(5)));
  // SIGKILL on the uploader does not reach its child, so rclone is ended separately; otherwise it
  // could go on copying during the second run.
  const int rclone_pid = copy_calls()[0].pid;
  ::kill(rclone_pid, SIGKILL);
  EXPECT_TRUE(wait_until([&] { return gone_or_zombie(rclone_pid); }));
  ::unsetenv("RCLONE_BWLIMIT");

  EXPECT_EQ(queue_file(), waiting);  // the cut-off entry is first again
  EXPECT_FALSE(ledger->cloud_entry(big.string()));

  // The queue was written straight to the file and not through the service, so the uploader is
  // called directly.
  service->process_uploads();
  EXPECT_EQ(queue_file(), Json::array());
  EXPECT_EQ(contents(local_remote_dir("A") / "Replay_big.mp4"), contents(big));
  EXPECT_TRUE(ledger->is_uploaded(big.string()));
  EXPECT_TRUE(ledger->is_uploaded(small.string()));
}

// The quit ends a copy half way (SIGTERM to the uploader, which ends rclone as the application's
// quit does): nothing carries the recording's name in the destination meanwhile, and the next
// start puts the whole file there, with nothing else beside it.
TEST_F(UploaderTest, AQuitDuringACopyLeavesNothingUnderTheRecordingsName) {
  use_rclone();
  set_targets({{"loc:A", true}});
  save_cfg(cfg);
  const fs::path big = make_recording("Clipes", "Replay_big.mp4", 600'000);
  const Json waiting = Json::array({make_queue_entry(file_key(big.string()), "loc:A")});
  write_queue_file(waiting);
  const fs::path folder = local_remote_dir("A");
  const auto held = [&] {
    std::vector<std::string> names;
    // The error_code form yields an empty listing, where the other would throw, while the
    // destination folder does not exist yet.
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(folder, ec)) names.push_back(f.path().filename());
    return names;
  };
  // Adds up the bytes under whatever name they have, because a copy in progress is not stored
  // under the recording's own name.
  const auto bytes_there = [&] {
    std::uintmax_t n = 0;
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(folder, ec)) n += f.file_size(ec);
    return n;
  };

  ::setenv("RCLONE_BWLIMIT", "100k", 1);  // about six seconds
  ProcessOptions quiet;
  quiet.output = Output::Discard;
  auto uploader = spawn_process({(build_dir() / "tests/cloud_uploader").string()}, quiet);
  // Some bytes must have arrived before the signal is sent, otherwise the quit could come before
  // the copy began and prove nothing.
  ASSERT_TRUE(wait_until([&] { return bytes_there() > 0; }));
  uploader->send_signal(SIGTERM);
  ASSERT_TRUE(uploader->wait_for(std::chrono::seconds(10)));
  ::unsetenv("RCLONE_BWLIMIT");

  EXPECT_FALSE(fs::exists(folder / "Replay_big.mp4"));
  // The interrupted entry is neither removed nor counted as failed, so the next start finds it
  // again.
  EXPECT_EQ(queue_file(), waiting);
  EXPECT_FALSE(ledger->cloud_entry(big.string()));

  service->process_uploads();
  EXPECT_EQ(queue_file(), Json::array());
  EXPECT_EQ(contents(folder / "Replay_big.mp4"), contents(big));
  // The whole listing is compared, so a leftover partial file from the interrupted copy would fail
  // the test.
  EXPECT_EQ(held(), std::vector<std::string>{"Replay_big.mp4"});
  EXPECT_TRUE(ledger->is_uploaded(big.string()));
}

// A copy that fails (the destination's disk is full) leaves no file behind, not even an empty
// one, and is reported.
TEST_F(UploaderTest, AFailedCopyLeavesNothingInTheDestination) {
  use_rclone();
  set_targets({{"loc:Full", true}});
  const fs::path folder = local_remote_dir("Full");
  fs::create_directories(folder);
  // A 64 KiB file system cannot hold the 1 MiB clip, so the copy runs out of space part way.
  // Mounting needs privileges, and without them the test is skipped.
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "no permission to mount a tmpfs";
  // Set up only once the mount has succeeded, and it also covers an early return. MNT_DETACH
  // detaches the folder even while something still uses it.
  const Finally unmount{[&] { ::umount2(folder.c_str(), MNT_DETACH); }};
  const fs::path clip = make_recording("Clipes", "Replay_1.mp4", 1 << 20);
  service->upload_existing();
  run_uploads();

  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_FALSE(ledger->cloud_entry(clip.string()));
  EXPECT_EQ(queue_file(), Json::array());
  EXPECT_TRUE(fs::exists(clip));
  const auto notes = wait_notes(2);
  EXPECT_NE(std::find(notes.begin(), notes.end(),
                      Note{"Falha no upload", "Replay_1.mp4 → loc:Full (veja rclone.log)"}),
            notes.end());
}

TEST_F(UploaderTest, WithoutRcloneEntriesWait) {
  set_targets({{"loc:A", true}});
  const fs::path clip = make_recording("Clipes", "Replay_1.mp4");
  service->upload_existing();
  EXPECT_EQ(wait_notes(1), std::vector<Note>({{"Nuvem", "1 envio(s) na fila"}}));
  const Json waiting = queue_file();
  ASSERT_EQ(waiting.size(), 1u);

  // With no rclone to run, the uploader has to end and leave the entry as it is. Treating this as
  // a failed copy would empty the queue.
  run_uploads();
  EXPECT_EQ(queue_file(), waiting);
  EXPECT_FALSE(service->uploading());

  use_rclone();
  service->process_uploads();
  EXPECT_EQ(queue_file(), Json::array());
  EXPECT_TRUE(ledger->is_uploaded(clip.string()));
}

// The queue file holds text: a name that is not UTF-8 is left out, every other one goes.
TEST_F(UploaderTest, ANameThatIsNotUtf8IsSkippedAndTheOthersAreUploaded) {
  use_rclone();
  set_targets({{"loc:A", true}});
  // The byte 0xE9 opens a three-byte UTF-8 sequence, but a '.' follows it, so the name is invalid.
  // The '.' also ends the hex escape; a hex digit in its place would be read as part of it.
  const fs::path bad = make_recording("Clipes", "Replay_caf\xe9.mp4");
  const fs::path good = make_recording("Sessoes", "Video_1.mp4");
  const fs::path shot = make_recording("Screenshots", "Screenshot_1.png");
  service->upload_existing();
  EXPECT_EQ(wait_notes(1), std::vector<Note>({{"Nuvem", "2 envio(s) na fila"}}));
  EXPECT_EQ(queue_file().size(), 2u);
  run_uploads();
  EXPECT_TRUE(ledger->is_uploaded(good.string()));
  EXPECT_TRUE(ledger->is_uploaded(shot.string()));
  EXPECT_FALSE(ledger->is_uploaded(bad.string()));
  EXPECT_TRUE(fs::exists(local_remote_dir("A") / "Video_1.mp4"));
  // The log line carries the name without the offending byte, so "Replay_caf.mp4" is expected
  // here.
  const std::string line =
      "upload skipped, file name not UTF-8: " + (bad.parent_path() / "Replay_caf.mp4").string();
  const auto log = read_lines(paths().app_log);
  // The first 11 characters of each log line are left out of the comparison. The count of one
  // shows that the skipped file is logged a single time.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [&](const std::string& l) { return l.substr(11) == line; }),
            1);
}

TEST_F(UploaderTest, UnusableEntriesAreRemovedWithoutACopy) {
  use_rclone();
  const fs::path clip = make_recording("Clipes", "Replay_1.mp4");
  const std::string key = file_key(clip.string());
  // Only the last entry can be used: the others lack a target, name a missing file or have a blank
  // target. The spaces around " loc:A " are trimmed before the copy, and the ledger stores the
  // trimmed form.
  write_queue_file(Json::array({key,  // a bare path string
                                make_queue_entry((tmp.path() / "gone.mp4").string(), "loc:A"),
                                make_queue_entry(key, "   "), make_queue_entry(key, " loc:A ")}));

  service->process_uploads();

  const auto calls = copy_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].folder, "loc:A/");
  EXPECT_EQ(queue_file(), Json::array());
  EXPECT_EQ(ledger->uploaded_targets(clip.string()), Remotes{"loc:A"});
  // The unusable entries go without a failure note; the only note is that of the real copy.
  EXPECT_EQ(wait_notes(1), std::vector<Note>({{"Enviado para a nuvem", "Replay_1.mp4 → loc:A"}}));
}

// A queue that can be read but not written would offer the same entry forever: the uploader
// stops after the entry it could not remove, and queueing says that nothing was queued.
TEST_F(UploaderTest, AQueueThatCannotBeWrittenStopsTheUploader) {
  use_rclone();
  set_targets({{"loc:A", true}});
  const fs::path a = make_recording("Clipes", "Replay_a.mp4");
  const fs::path b = make_recording("Clipes", "Replay_b.mp4");
  const Json waiting = Json::array({make_queue_entry(file_key(a.string()), "loc:A"),
                                    make_queue_entry(file_key(b.string()), "loc:A")});
  write_queue_file(waiting);
  // Opening the stream creates the log now, while new files can still be made.
  std::ofstream(paths().rclone_log).flush();

  // Has to come after the queue is written, since from here on the file can be read but not
  // replaced.
  UnwritableFolder cache(paths().cache);
  if (!cache.ok()) GTEST_SKIP() << "no way to make a folder unwritable here";
  service->process_uploads();

  // The second entry is not tried: the first is still at the head of the queue, and going on would
  // copy it over and over.
  EXPECT_EQ(copy_calls().size(), 1u);
  EXPECT_EQ(queue_file(), waiting);
  EXPECT_TRUE(ledger->is_in_target(a.string(), "loc:A"));  // kept in memory
  EXPECT_FALSE(service->uploading());
  EXPECT_EQ(wait_notes(1), std::vector<Note>({{"Enviado para a nuvem", "Replay_a.mp4 → loc:A"}}));

  clear_notes();
  const fs::path c = make_recording("Clipes", "Replay_c.mp4");
  EXPECT_EQ(service->enqueue_files({c.string()}, std::nullopt), 0);
  EXPECT_EQ(wait_notes(1),
            std::vector<Note>({{"Nuvem", "não foi possível gravar a fila de envio"}}));
  // Nothing was stored, so no uploader is started for it.
  EXPECT_EQ(spawn.pending(), 0u);
}

TEST_F(UploaderTest, RcloneLogIsDroppedAtStartOnlyBeyondTheLimit) {
  // The limit itself is still allowed: a log of exactly that size stays, and one byte more gets it
  // removed.
  for (const std::uintmax_t size : {RCLONE_LOG_LIMIT, RCLONE_LOG_LIMIT + 1}) {
    SCOPED_TRACE(size);
    fs::remove(paths().rclone_log);
    std::ofstream(paths().rclone_log) << std::string(size, '.');
    // The queue is empty, so the call does nothing for uploads, yet the size check at the start
    // still takes place.
    service->process_uploads();
    EXPECT_EQ(fs::exists(paths().rclone_log), size == RCLONE_LOG_LIMIT);
  }
}

TEST_F(UploaderTest, OneUploaderAtATimeAndItPicksUpWhatWasQueuedMeanwhile) {
  use_rclone();
  set_targets({{"loc:A", true}});
  const fs::path big = make_recording("Clipes", "Replay_big.mp4", 200'000);
  const fs::path small = make_recording("Clipes", "Replay_small.mp4");
  write_queue_file(Json::array({make_queue_entry(file_key(big.string()), "loc:A")}));
  ::setenv("RCLONE_BWLIMIT", "100k", 1);

  // At 100 KiB a second the 200,000 bytes take about two seconds, which leaves time for the checks
  // below while the first copy is running.
  std::thread first([&] { service->process_uploads(); });
  ASSERT_TRUE(wait_until([&] { return copy_calls().size() == 1; }));
  EXPECT_TRUE(service->uploading());
  // Called while the other thread is uploading. A second uploader working on the same queue would
  // show up as another copy of the first entry.
  service->process_uploads();  // returns at once
  EXPECT_EQ(copy_calls().size(), 1u);
  // Queued during the first copy, so the running uploader has to read the queue again before it
  // ends.
  EXPECT_EQ(service->enqueue_files({small.string()}, std::nullopt), 1);
  first.join();

  EXPECT_EQ(copy_calls().size(), 2u);  // the running uploader took the new entry too
  EXPECT_EQ(queue_file(), Json::array());
  run_uploads();  // the uploader started by the queueing finds nothing left
  EXPECT_EQ(copy_calls().size(), 2u);
  EXPECT_FALSE(service->uploading());
}

}  // namespace
}  // namespace rewindo::test

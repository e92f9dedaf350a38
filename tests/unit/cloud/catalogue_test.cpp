// The catalogue sync, the space line and the remote test against the real rclone: a local
// (alias) remote, an unknown remote and a WebDAV remote whose server is gone.
#include "cloud/catalogue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "cloud_env.h"
#include "library/library.h"
#include "support/locale_guard.h"

namespace rewindo::test {
namespace {

// Nothing the catalogue starts runs by itself here: its work waits in spawn and its posts wait in
// window, until run() carries out both. It shares cfg, the ledger and the upload lock with the
// base fixture's service, so a test can upload first and then sync against the same state.
class CatalogueTest : public CloudTest {
 protected:
  // The base SetUp has to come first, because it creates the ledger and the service whose lock the
  // catalogue is given.
  void SetUp() override {
    CloudTest::SetUp();
    catalogue = std::make_unique<CloudCatalogue>(cfg, *ledger, service->upload_lock(), window,
                                                 window, window, spawn.spawn());
  }

  // Runs the catalogue's worker, then what it posted to the main loop.
  void run() {
    // The worker goes first, since window.run_pending() can only run what has already been posted.
    run_uploads();
    window.run_pending();
  }

  // A file in the folder that the local remote "loc:<folder>" lists.
  void cloud_file(const std::string& folder, const std::string& name, size_t size = 100) {
    // Creates parent folders too, so "B/sub" works without a separate call for "B".
    fs::create_directories(local_remote_dir(folder));
    std::ofstream(local_remote_dir(folder) / name) << std::string(size, 'c');
  }

  // Looks the entry up by the path the recording would have in the local library; the file itself
  // need not exist. A missing entry comes back as a null Json.
  Json entry(const std::string& sub, const std::string& name) const {
    const auto snapshot = ledger->snapshot();
    const auto e = snapshot->find(file_key((tmp.path() / "lib" / sub / name).string()));
    return e == snapshot->end() ? Json() : *e;
  }

  // The ledger file's modification time, or -1 when there is none.
  static long long ledger_written() {
    // Nanoseconds are kept so that two writes within the same second still give different values.
    struct stat st {};
    if (::stat(paths().uploaded_file.c_str(), &st) != 0) return -1;
    return st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
  }

  // Drops everything up to and including the first "] ", leaving only the message to compare. An
  // empty log gives an empty string.
  std::string last_log_line() const {
    const auto lines = read_lines(paths().app_log);
    return lines.empty() ? "" : lines.back().substr(lines.back().find("] ") + 2);
  }

  std::unique_ptr<CloudCatalogue> catalogue;
  std::vector<std::string>& labels = window.space_labels;
};

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Three of the entries count: Replay_1, Video_2 (its name taken from the end of "Path") and
// Screenshot_3, whose null size is stored as 0. The others fail on a local file of that name, a
// wrong prefix, letter case or extension, a path or NUL inside the name, or no name at all.
TEST_F(CatalogueTest, MergeRecordsOnlyNamedRecordingsWithoutLocalFile) {
  make_recording("Clipes", "Replay_here.mp4");
  const Json listing = Json::parse(R"([
    {"Name": "Replay_1.mp4", "Size": 100},
    {"Path": "sub/Video_2.mkv", "Size": 200},
    {"Name": "Screenshot_3.png", "Size": null},
    {"Name": "Replay_here.mp4", "Size": 5},
    {"Name": "Other.mp4", "Size": 1},
    {"Name": "replay_lower.mp4", "Size": 1},
    {"Name": "Replay/../../escape.mp4", "Size": 1},
    {"Name": "Replay_4.mp4\u0000.txt", "Size": 1},
    {"Name": "Replay_notes.txt", "Size": 1},
    {"Name": "Video_5.mp4.partial", "Size": 1},
    {"Name": "Screenshot_6", "Size": 1},
    {"Size": 1},
    "Replay_bare.mp4"
  ])");
  const Dirs d = dirs(cfg);
  Json l = Json::object();
  EXPECT_EQ(merge_listing(l, listing, "loc:A/", d, 42), 3);
  EXPECT_EQ(l.size(), 3u);
  EXPECT_EQ(l[file_key((d.clips / "Replay_1.mp4").string())],
            Json::parse(R"({"size": 100, "mtime": 0,
                            "targets": {"loc:A/": {"at": 42, "size": 100, "mtime": 0}}})"));
  EXPECT_EQ(l[file_key((d.sessions / "Video_2.mkv").string())]["size"], 200);
  EXPECT_EQ(l[file_key((d.screenshots / "Screenshot_3.png").string())]["targets"]["loc:A/"]["size"],
            0);
  // The later time 43 changes nothing: an entry that already has a stamp for this remote is
  // neither counted nor stamped again.
  EXPECT_EQ(merge_listing(l, listing, "loc:A/", d, 43), 0);  // already stamped
}

// The first entry gains a second target while its own size 555 and mtime 777 stay; the new stamp
// carries mtime 0, as a listing gives none. The second has a string where the targets object
// belongs, and that is replaced by a fresh object holding just the new stamp.
TEST_F(CatalogueTest, MergeAddsAStampToAnExistingEntryAndKeepsItsSize) {
  const Dirs d = dirs(cfg);
  const std::string key = file_key((d.clips / "Replay_1.mp4").string());
  const std::string broken = file_key((d.clips / "Replay_2.mp4").string());
  Json l = Json::parse(R"({})");
  l[key] = Json::parse(
      R"({"size": 555, "mtime": 777, "targets": {"a:": {"at": 1, "size": 555, "mtime": 777}}})");
  l[broken] = Json::parse(R"({"size": 9, "mtime": 9, "targets": "a:"})");
  const Json listing = Json::parse(R"([{"Name": "Replay_1.mp4", "Size": 555},
                                       {"Name": "Replay_2.mp4", "Size": 100}])");
  EXPECT_EQ(merge_listing(l, listing, "b:", d, 42), 2);
  EXPECT_EQ(l[key]["size"], 555);
  EXPECT_EQ(l[key]["mtime"], 777);
  EXPECT_EQ(l[key]["targets"].size(), 2u);
  EXPECT_EQ(l[key]["targets"]["b:"], Json::parse(R"({"at": 42, "size": 555, "mtime": 0})"));
  EXPECT_EQ(l[broken]["targets"], Json::parse(R"({"b:": {"at": 42, "size": 100, "mtime": 0}})"));
}

TEST_F(CatalogueTest, SyncFindsCloudOnlyRecordingsInEveryDestinationOnce) {
  use_rclone();
  cloud_file("A", "Replay_1.mp4", 300);
  cloud_file("A", "Video_1.mkv");
  cloud_file("A", "Screenshot_1.png");
  cloud_file("A", "notes.txt");
  cloud_file("B", "Replay_1.mp4", 300);    // the same file in a second destination
  cloud_file("B/sub", "Replay_deep.mp4");  // below the folder: not listed
  make_recording("Clipes", "Replay_local.mp4");
  cloud_file("A", "Replay_local.mp4");

  catalogue->sync_cloud({"loc:A", "loc:B/"});
  run();
  // The total counts stamps, not files: three names from loc:A plus Replay_1 again from loc:B/
  // make 4, though the ledger gains only three entries.
  EXPECT_EQ(wait_notes(1), sorted({{"Nuvem", "4 item(ns) só na nuvem"}}));
  EXPECT_EQ(window.count("refresh_library"), 1);
  const Json replay = entry("Clipes", "Replay_1.mp4");
  EXPECT_EQ(replay["size"], 300);
  EXPECT_EQ(replay["targets"].size(), 2u);
  EXPECT_TRUE(replay["targets"].contains("loc:B/"));  // the remote text as configured
  EXPECT_TRUE(entry("Clipes", "Replay_local.mp4").is_null());
  EXPECT_TRUE(entry("Clipes", "Replay_deep.mp4").is_null());
  // The ledger in memory and the one on disk must agree, so the sync has saved what it merged.
  EXPECT_EQ(read_json_file(paths().uploaded_file), *ledger->snapshot());

  // The library now shows them as cloud-only tiles.
  std::set<std::string> captions;
  for (const auto& t : library_tiles(*library_folders(cfg), *ledger)) captions.insert(t.caption);
  EXPECT_TRUE(captions.count("Replay_1.mp4  (nuvem)"));
  EXPECT_TRUE(captions.count("Screenshot_1.png  (nuvem)"));

  // Without this the first sync's note would already satisfy wait_notes(1).
  clear_notes();
  const long long written = ledger_written();
  catalogue->sync_cloud({"loc:A", "loc:B/"});
  run();
  EXPECT_EQ(wait_notes(1), sorted({{"Nuvem", "nada novo na nuvem"}}));
  EXPECT_EQ(ledger_written(), written);  // nothing added, nothing written
  // The count runs on from the first sync, so 2 means the library is refreshed even when nothing
  // new was found.
  EXPECT_EQ(window.count("refresh_library"), 2);
}

// A copy of another size than the recording had when it was uploaded (a partial one, left by a
// copy that never finished) is not taken for it; the whole one in the other destination stays.
TEST_F(CatalogueTest, SyncNeverStampsACopyOfAnotherSizeThanTheUploadedRecording) {
  use_rclone();
  set_targets({{"loc:A", true}});
  const fs::path clip = make_recording("Clipes", "Replay_1.mp4", 300);
  service->upload_existing();
  run_uploads();
  ASSERT_TRUE(ledger->is_in_target(clip.string(), "loc:A"));
  // Both notes must have arrived before clearing, or a late one would be counted with those of the
  // sync.
  wait_notes(2);  // queued, sent
  clear_notes();
  // With the local file gone, only the size, 120 against the recorded 300, can keep loc:B from
  // being stamped.
  fs::remove(clip);
  cloud_file("B", "Replay_1.mp4", 120);  // cut short

  catalogue->sync_cloud({"loc:A", "loc:B"});
  run();
  EXPECT_EQ(wait_notes(1), std::vector<Note>({{"Nuvem", "nada novo na nuvem"}}));
  EXPECT_EQ(ledger->uploaded_targets(clip.string()), std::vector<std::string>{"loc:A"});
  EXPECT_EQ(entry("Clipes", "Replay_1.mp4")["size"], 300);
}

// Two ways to fail: "dav" is configured but nothing listens on its port any more, while "nope" has
// no section in the config. The -1 shows that no ledger file was created either.
TEST_F(CatalogueTest, SyncOfDestinationsThatDoNotAnswerFindsNothing) {
  use_rclone();
  start_webdav().stop();
  catalogue->sync_cloud({"dav:Rewindo", "nope:Rewindo"});
  run();
  EXPECT_EQ(wait_notes(1), sorted({{"Nuvem", "nada novo na nuvem"}}));
  EXPECT_EQ(ledger_written(), -1);
}

// An empty list is answered at once, without run(): no task is queued, and the notes and the label
// are already there.
TEST_F(CatalogueTest, WithoutDestinationsNothingRuns) {
  catalogue->sync_cloud({});
  catalogue->test_remote({});
  catalogue->update_space({});
  EXPECT_EQ(spawn.pending(), 0u);
  EXPECT_EQ(wait_notes(2),
            sorted({{"Nuvem", "configure um destino"}, {"Nuvem", "adicione um destino"}}));
  EXPECT_EQ(labels, std::vector<std::string>{"Espaço: configure um destino"});
}

// Sizes are divided by 1024 per unit, so 16106127360 bytes read as 15.0 GB and 1536 as 1.5 KB. The
// name ends at the first colon ("od:a:b" gives "od"), absent fields are left out, and an answer
// with none of the three, or no answer, reads as unavailable.
TEST(SpaceLine, FromAnAboutAnswer) {
  const std::tuple<const char*, std::optional<Json>, const char*> cases[] = {
      {"gdrive:Rewindo",
       Json::parse(R"({"total": 16106127360, "used": 7838315315, "free": 8267812045})"),
       "gdrive: 7.3 GB usados • 15.0 GB total • 7.7 GB livres"},
      {"dropbox", Json::parse(R"({"free": 1536})"), "dropbox: 1.5 KB livres"},
      {"od:a:b", Json::parse(R"({"used": 0, "other": 1})"), "od: 0 B usados"},
      {"x:", Json::parse(R"({"other": 1})"), "x: indisponível"},
      {"x:", Json::parse(R"([1])"), "x: indisponível"},
      {"x:", std::nullopt, "x: indisponível"},
  };
  for (const auto& [remote, about, line] : cases) EXPECT_EQ(space_line(remote, about), line);
}

TEST_F(CatalogueTest, SpaceLinesOfEveryDestinationInOrder) {
  use_rclone();
  fs::create_directories(local_remote_dir("A"));
  // "loc:A" and "loc:" both shorten to "loc", while "nope:x" fails without disturbing the lines
  // before it.
  catalogue->update_space({"loc:A", "loc:", "nope:x"});
  run();
  ASSERT_EQ(labels.size(), 1u);
  const std::string& label = labels[0];
  const std::string head = "Espaço:\n";
  ASSERT_TRUE(label.starts_with(head)) << label;
  const auto lines = split_lines(label.substr(head.size()));
  ASSERT_EQ(lines.size(), 3u) << label;
  EXPECT_TRUE(lines[0].starts_with("loc: ") && lines[0].find(" usados • ") != std::string::npos &&
              lines[0].ends_with(" livres"))
      << lines[0];
  EXPECT_EQ(lines[1], lines[0]);  // the same remote twice gives the same line
  EXPECT_EQ(lines[2], "nope: indisponível");
  // The log joins with " | " the same lines that the label puts on separate rows.
  EXPECT_EQ(last_log_line(), "space: " + lines[0] + " | " + lines[1] + " | " + lines[2]);
}

TEST_F(CatalogueTest, AnAnswerWithOnlyFreeSpaceReadsTheSameUnderTheUsersLocale) {
  // This script prints the same answer whatever its arguments, so the expected text depends only
  // on how the number is formatted. Brazilian Portuguese writes a decimal comma, so formatting
  // that followed the locale would give "7,7".
  sandbox.write_script("rclone", "#!/bin/sh\necho '{\"free\": 8267812045}'\n");
  PtBrLocale pt_br;
  ASSERT_TRUE(pt_br.ok()) << "pt_BR.UTF-8 is not generated on this machine";
  catalogue->update_space({"dropbox"});
  run();
  EXPECT_EQ(labels, std::vector<std::string>{"Espaço:\ndropbox: 7.7 GB livres"});
}

// Only the root is listed, so "loc:B/c" passes although that folder was never created. Each
// destination is reported separately, hence "loc:" twice, and "lonely" is tried as "lonely:".
// Names keep the configured order within each of the two notes.
TEST_F(CatalogueTest, RemoteTestListsEachRootOncePerDestination) {
  use_rclone();
  start_webdav().stop();
  fs::create_directories(local_remote_dir("A"));
  catalogue->test_remote({"loc:A", "nope:x", "loc:B/c", "dav:Rewindo", "lonely"});
  run();
  EXPECT_EQ(wait_notes(2),
            sorted({{"Nuvem OK", "loc:, loc:"}, {"Falha no remoto", "nope:, dav:, lonely:"}}));
}

}  // namespace
}  // namespace rewindo::test

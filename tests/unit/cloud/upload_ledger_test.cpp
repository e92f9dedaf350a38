/*
 * Checks the record of which recordings are already at which cloud destinations, a JSON object
 * keyed by file path. An entry holds a size, an mtime and one stamp per destination, and a stamp
 * counts only while the local file still has the stamped size and whole-second mtime. The tests
 * load handwritten files or change a ledger through its methods, then compare its in-memory
 * snapshot with the file on disk. One test also puts the settings and queue loaders through the
 * same broken input as the ledger.
 */
#include "cloud/upload_ledger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <thread>

#include "cloud/upload_queue.h"
#include "core/config.h"
#include "support/test_env.h"

namespace rewindo::test {
namespace {

using Remotes = std::vector<std::string>;

class LedgerTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Built from dir, so it has to stay declared after it.
  fs::path file = dir.path() / "uploaded.json";

  // A fixed size and mtime let the tests write expected stamps as plain numbers, whenever they
  // run.
  fs::path recording(const std::string& name, size_t size = 10) {
    const fs::path p = dir.path() / name;
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    set_mtime(p, 1'700'000'000, 0);
    return p;
  }
  static void set_mtime(const fs::path& p, time_t sec, long nsec) {
    const timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }
  // A file replaced through a rename gets a new inode, so an unchanged number shows that no such
  // rewrite took place. A failed stat gives 0.
  static ino_t inode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_ino;
  }
  // A missing or unreadable file gives null, which differs from an empty object. Comparing with
  // Json::object() therefore also proves that the file was written.
  Json stored() const { return read_json_file(file).value_or(Json()); }
};

TEST_F(LedgerTest, MigratesFlatEntriesAndRewritesTheFileOnce) {
  // One entry for each migration case: a's remote is trimmed and becomes a stamp; b has no remote
  // and keeps an empty "targets"; c's remote is not text, and its unusable numbers become 0; d is
  // not an object and is dropped; e already has "targets" and is left alone, even with the wrong
  // type inside.
  write_file_atomic(file, R"({
    "/v/a.mp4": {"remote": " gdrive:Rewindo ", "at": 5, "size": 10, "mtime": 7},
    "/v/b.mp4": {"at": 5.9, "size": 3},
    "/v/c.mp4": {"remote": 42, "at": "yesterday", "size": 1e300, "mtime": null},
    "/v/d.mp4": "junk",
    "/v/e.mp4": {"size": 1, "mtime": 2, "targets": "kept as it is", "note": "x"}
  })");
  {
    UploadLedger ledger(file);
    // No change has been made yet, so the constructor itself must have written the migrated form.
    EXPECT_EQ(*ledger.snapshot(), stored());
  }
  EXPECT_EQ(stored(), Json::parse(R"({
    "/v/a.mp4": {"size": 10, "mtime": 7,
                 "targets": {"gdrive:Rewindo": {"at": 5, "size": 10, "mtime": 7}}},
    "/v/b.mp4": {"size": 3, "mtime": 0, "targets": {}},
    "/v/c.mp4": {"size": 0, "mtime": 0, "targets": {}},
    "/v/e.mp4": {"size": 1, "mtime": 2, "targets": "kept as it is", "note": "x"}
  })"));
  const auto rewritten = inode(file);
  UploadLedger again(file);  // nothing left to migrate: the file stays as it is
  EXPECT_EQ(inode(file), rewritten);

  EXPECT_EQ(again.uploaded_targets("/v/a.mp4"), Remotes{"gdrive:Rewindo"});
  EXPECT_TRUE(again.cloud_entry("/v/b.mp4"));  // no stamp, but an entry
  EXPECT_FALSE(again.is_cloud_only("/v/b.mp4"));
  // Cloud-only needs a missing local file and at least one stamp. The file b is just as absent,
  // but its entry has no stamps.
  EXPECT_TRUE(again.is_cloud_only("/v/a.mp4"));
  EXPECT_FALSE(again.cloud_entry("/v/e.mp4"));  // "targets" is not an object
}

TEST_F(LedgerTest, UnusableFilesGiveAnEmptyLedgerAndStayUntouched) {
  // Valid JSON of the wrong type, broken JSON and no text at all. Loading must not write an empty
  // object over any of them, or the old content would be lost.
  for (const char* content : {"[1, 2]", "{broken", ""}) {
    SCOPED_TRACE(content);
    write_file_atomic(file, content);
    UploadLedger ledger(file);
    EXPECT_EQ(*ledger.snapshot(), Json::object());
    EXPECT_EQ(read_text_file(file), content);
  }
}

// A few hundred thousand nested brackets: copying or writing out such a value would exhaust the
// stack. Each loader reads the file as broken and leaves it as it is.
TEST(StateFiles, DeepNestingReadsAsABrokenFile) {
  constexpr size_t DEPTH = 300000;
  const std::string arrays = std::string(DEPTH, '[') + std::string(DEPTH, ']');
  std::string objects;
  for (size_t i = 0; i < DEPTH; ++i) objects += "{\"a\":";
  objects += "0" + std::string(DEPTH, '}');
  TempDir dir;
  const fs::path file = dir.path() / "state.json";
  // A missing file yields the defaults, which serve as the reference for a file that is read as
  // broken.
  const Json default_settings = load_cfg_values(dir.path() / "missing.json");
  // The last two hide the nesting inside a plausible setting and a plausible queue item, so
  // looking at the outermost value alone would let them through.
  for (const std::string& deep : {arrays, objects, "{\"buffer\": 45, \"x\": " + arrays + "}",
                                  "[{\"path\": \"/v/a.mp4\", \"target\": " + objects + "}]"}) {
    // Just the start is shown, as the shortest of these texts has 600,000 characters.
    SCOPED_TRACE(deep.substr(0, 40));
    write_file_atomic(file, deep);
    EXPECT_EQ(load_cfg_values(file), default_settings);
    EXPECT_EQ(UploadQueue(file).read(), Json::array());
    EXPECT_EQ(*UploadLedger(file).snapshot(), Json::object());
    EXPECT_EQ(read_text_file(file), deep);
  }
}

TEST_F(LedgerTest, HeldUnchangedFollowsSizeAndWholeSecondMtime) {
  const fs::path p = recording("Replay_1.mp4");
  UploadLedger ledger(file);
  // Size and mtime are taken from the file at this moment, so the recording has to exist before it
  // is marked.
  ledger.mark_uploaded(p.string(), "a:X");
  EXPECT_TRUE(ledger.is_in_target(p.string(), "a:X"));
  // Destinations are compared as exact text; a trailing slash makes another one.
  EXPECT_FALSE(ledger.is_in_target(p.string(), "a:X/"));
  EXPECT_TRUE(ledger.is_uploaded(p.string()));

  set_mtime(p, 1'700'000'000, 900'000'000);  // same second: unnoticed
  EXPECT_TRUE(ledger.is_in_target(p.string(), "a:X"));
  set_mtime(p, 1'700'000'001, 0);
  EXPECT_FALSE(ledger.is_in_target(p.string(), "a:X"));
  EXPECT_FALSE(ledger.is_uploaded(p.string()));
  // The old mtime returns and four bytes are added, 10 becoming 14. Writing moves the mtime, so it
  // is set back once more, leaving the size as the only difference.
  set_mtime(p, 1'700'000'000, 0);
  std::ofstream(p, std::ios::app) << "more";
  set_mtime(p, 1'700'000'000, 0);
  EXPECT_FALSE(ledger.is_in_target(p.string(), "a:X"));

  // The stamp outlives the local file: nothing is left to compare it with, so the recording is no
  // longer uploaded but cloud-only.
  fs::remove(p);
  EXPECT_FALSE(ledger.is_uploaded(p.string()));
  EXPECT_TRUE(ledger.is_cloud_only(p.string()));
}

TEST_F(LedgerTest, StampsWithoutNumbersOrFromTheCatalogueNeverMatch) {
  const fs::path p = recording("Replay_2.mp4");
  const std::string key = file_key(p.string());
  Json seeded = Json::object();
  // Each stamp lacks something: sync:A has the right size but mtime 0, nosize:B has the right
  // mtime but no size, and empty:C has neither. A missing number must not pass as a match.
  seeded[key] = {{"size", 10},
                 {"mtime", 0},
                 {"targets",
                  {{"sync:A", {{"at", 1}, {"size", 10}, {"mtime", 0}}},
                   {"nosize:B", {{"at", 1}, {"mtime", 1'700'000'000}}},
                   {"empty:C", Json::object()}}}};
  write_file_atomic(file, dump_json(seeded));
  UploadLedger ledger(file);
  for (const char* remote : {"sync:A", "nosize:B", "empty:C", "never:D"})
    EXPECT_FALSE(ledger.is_in_target(p.string(), remote)) << remote;
  EXPECT_FALSE(ledger.is_uploaded(p.string()));
  // Listing the destinations does not compare the stamps with the file, so all three still appear.
  EXPECT_EQ(ledger.uploaded_targets(p.string()), (Remotes{"sync:A", "nosize:B", "empty:C"}));
}

// The file a stamp leaves, byte for byte, and the entry it reads back as.
TEST_F(LedgerTest, AStampIsStoredInTheFileLayout) {
  const fs::path p = recording("Replay_7.mp4");
  UploadLedger ledger(file);
  const long long before = std::time(nullptr);
  ledger.mark_uploaded(p.string(), "a:X");
  const auto entry = ledger.cloud_entry(p.string());
  // Checks the entry, the stamp and its time in turn, since the next line dereferences all of
  // them.
  ASSERT_TRUE(entry && entry->stamp("a:X") && entry->stamp("a:X")->at);
  const long long at = *entry->stamp("a:X")->at;
  EXPECT_GE(at, before);
  EXPECT_EQ(*entry, (LedgerEntry{10, 1'700'000'000, {{"a:X", {at, 10, 1'700'000'000}}}}));
  const std::string layout = R"({
  KEY: {
    "size": 10,
    "mtime": 1700000000,
    "targets": {
      "a:X": {
        "at": AT,
        "size": 10,
        "mtime": 1700000000
      }
    }
  }
})";
  std::string expected = layout;
  // AT is filled in before KEY because the path that replaces KEY could itself contain "AT".
  // Dumping the key as JSON adds its quotes and escapes.
  expected.replace(expected.find("AT"), 2, std::to_string(at));
  expected.replace(expected.find("KEY"), 3, Json(file_key(p.string())).dump());
  EXPECT_EQ(read_text_file(file), expected);
}

TEST_F(LedgerTest, SymlinksAndRelativePathsShareTheKey) {
  const fs::path p = recording("Video_1.mp4");
  fs::create_symlink(p, dir.path() / "link.mp4");
  UploadLedger ledger(file);
  ledger.mark_uploaded((dir.path() / "link.mp4").string(), "a:X");
  // The key is the path of the link's target, so marking through a link and asking by the real
  // name meet in one entry.
  EXPECT_EQ(ledger.snapshot()->begin().key(), fs::canonical(p).string());

  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  const std::string relative = "./sub/../Video_1.mp4";
  // The system can follow "sub/.." only if sub exists.
  fs::create_directory("sub");
  EXPECT_TRUE(ledger.is_in_target(relative, "a:X"));
  EXPECT_EQ(file_key(relative), fs::canonical(p).string());
  // The working directory belongs to the whole process, so it is put back before the temporary
  // folder goes away.
  fs::current_path(before);
}

TEST_F(LedgerTest, StampingKeepsOrderAndMissingDestinationsFollowTheGivenOrder) {
  const fs::path p = recording("Replay_3.mp4");
  UploadLedger ledger(file);
  ledger.mark_uploaded(p.string(), "b:Y");
  ledger.mark_uploaded(p.string(), "a:X");
  ledger.mark_uploaded(p.string(), "b:Y");  // replaced in place
  EXPECT_EQ(ledger.uploaded_targets(p.string()), (Remotes{"b:Y", "a:X"}));
  EXPECT_EQ(stored(), *ledger.snapshot());

  // The held a:X drops out and the rest keep the order of the argument. The stamp for b:Y plays no
  // part, as it was not asked about.
  EXPECT_EQ(ledger.enabled_targets_missing(p.string(), {"c:Z", "a:X", "d:W"}),
            (Remotes{"c:Z", "d:W"}));
  EXPECT_EQ(ledger.enabled_targets_missing(p.string(), {}), Remotes{});

  ledger.mark_uploaded((dir.path() / "missing.mp4").string(), "a:X");  // cannot be examined
  EXPECT_EQ(ledger.snapshot()->size(), 1u);
}

TEST_F(LedgerTest, DroppingAndForgetting) {
  const fs::path p = recording("Replay_4.mp4"), q = recording("Replay_5.mp4");
  UploadLedger ledger(file);
  ledger.mark_uploaded(p.string(), "a:X");
  ledger.mark_uploaded(p.string(), "b:Y");
  ledger.mark_uploaded(q.string(), "a:X");

  ledger.drop_target(p.string(), "a:X");
  EXPECT_EQ(ledger.uploaded_targets(p.string()), Remotes{"b:Y"});
  // With the file deleted, its return is the evidence that a call wrote it.
  fs::remove(file);
  ledger.drop_target(p.string(), "never:Z");  // nothing to drop, written all the same
  EXPECT_TRUE(fs::exists(file));
  ledger.drop_target(p.string(), "b:Y");  // the last stamp takes the entry with it
  EXPECT_FALSE(ledger.snapshot()->contains(file_key(p.string())));

  fs::remove(file);
  ledger.drop_target(p.string(), "b:Y");  // no entry: no write
  EXPECT_FALSE(fs::exists(file));

  ledger.forget(q.string());
  EXPECT_EQ(stored(), Json::object());
}

// A name that is not UTF-8 cannot be stored: its change is refused, and the file keeps taking
// every later change (kept in memory, that name made each later write fail).
TEST_F(LedgerTest, AChangeTheFileCannotHoldIsRefused) {
  const fs::path odd = recording("Replay_\xff.mp4"), p = recording("Replay_6.mp4");
  UploadLedger ledger(file);
  ledger.mark_uploaded(odd.string(), "a:X");
  // Returning true reports a change to be kept. It is refused all the same, because the new key is
  // not valid UTF-8 and JSON text could not hold it.
  ledger.update([&](Json& entries) {
    entries["Replay_\xfe"] = Json::object();
    return true;
  });
  EXPECT_EQ(*ledger.snapshot(), Json::object());
  ledger.mark_uploaded(p.string(), "a:X");
  // A second ledger reads from disk, so equality shows that the valid stamp was saved after the
  // two refusals.
  EXPECT_EQ(*UploadLedger(file).snapshot(), *ledger.snapshot());
  EXPECT_EQ(UploadLedger(file).uploaded_targets(p.string()), Remotes{"a:X"});
}

// Readers on other threads never wait for nor see a half-made change.
TEST_F(LedgerTest, ConcurrentReadersAndWriters) {
  std::vector<fs::path> files;
  for (int i = 0; i < 8; ++i) files.push_back(recording("Replay_c" + std::to_string(i) + ".mp4"));
  UploadLedger ledger(file);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      for (const auto& f : files) {
        ledger.is_uploaded(f.string());
        ledger.uploaded_targets(f.string());
      }
      ASSERT_TRUE(ledger.snapshot()->is_object());
    }
  });
  std::thread dropper([&] {
    for (int round = 0; round < 20; ++round)
      for (const auto& f : files) ledger.drop_target(f.string(), "b:Y");
  });
  // Even rounds stamp b:Y and odd ones a:X, and the dropper removes b:Y alone. From round 1 on a:X
  // therefore stays in each entry, however the threads interleave, while b:Y may or may not
  // remain.
  for (int round = 0; round < 20; ++round)
    for (const auto& f : files) ledger.mark_uploaded(f.string(), round % 2 ? "a:X" : "b:Y");
  // The reader is stopped last, so it keeps reading until both writers have finished.
  dropper.join();
  done = true;
  reader.join();
  for (const auto& f : files) EXPECT_TRUE(ledger.is_in_target(f.string(), "a:X"));
  EXPECT_EQ(stored(), *ledger.snapshot());
}

}  // namespace
}  // namespace rewindo::test

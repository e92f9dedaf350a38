// The library's size limit against real files, real uploads to two local (alias) destinations
// through rclone, and the real ledger and queue.
#include "library/size_keeper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "library/library.h"
#include "unit/cloud/cloud_env.h"

namespace rewindo::test {
namespace {

using std::chrono::hours;
using Clock = std::chrono::system_clock;
using Remotes = std::vector<std::string>;

constexpr std::uintmax_t LIMIT = LIMIT_GB_BYTES;  // the smallest limit: 1 GB
constexpr size_t SMALL = 1000;

void set_mtime(const fs::path& p, Clock::time_point t) {
  const auto sec = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  const timespec times[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

class SizeKeeperTest : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    use_rclone();
    set_targets({{"loc:A", true}, {"loc:B", true}, {"loc:Off", false}});
    cfg.set(keys::LIBRARY_LIMIT_GB, 1);
    start_keeper();
  }
  // A keeper as the application's start makes it (the one before it, if any, ends first).
  void start_keeper() {
    keeper_.reset();
    keeper_ = std::make_unique<SizeKeeper>(
        cfg, destinations, *ledger, *service, window, window, counted_spawn(),
        [this] { return Clock::now() + hours(ahead_hours_.load()); });
  }
  void TearDown() override {
    for (auto& t : workers_) t.join();
    CloudTest::TearDown();
  }

  // Each pass on a thread of its own; once the pass has handed its result to the window, a
  // mark follows it there.
  Spawn counted_spawn() {
    return [this](Task task) {
      workers_.emplace_back([this, task = std::move(task)] {
        task();
        window.post([this] { ++passes_done_; });
      });
    };
  }

  // A recording of `size` bytes written `age` before the real time.
  fs::path recording(const std::string& name, hours age, size_t size = SMALL) {
    const fs::path p = make_recording("Clipes", name, size);
    set_mtime(p, Clock::now() - age);
    return p;
  }
  // A sparse recording that brings the library to `total` bytes with what is there.
  fs::path ballast(const std::string& name, hours age, std::uintmax_t total) {
    std::uintmax_t held = 0;
    for (const auto& f : library_media(dirs(cfg))) held += fs::file_size(f.path);
    const fs::path p = make_recording("Sessoes", name, 0);
    fs::resize_file(p, total - held);
    set_mtime(p, Clock::now() - age);
    return p;
  }
  // Uploads for real, each file to the given destinations.
  void upload(const std::vector<fs::path>& files, const Remotes& remotes) {
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.string());
    service->enqueue_files(paths, remotes);
    run_uploads();
    for (const auto& f : files)
      for (const auto& r : remotes) ASSERT_TRUE(ledger->is_in_target(f.string(), r)) << f << r;
  }

  // A pass through the main loop's door, with the selection given, until its end shows.
  void keep_and_wait(const std::set<std::string>& selected = {}) {
    window.run_pending();
    window.forget_calls();
    const int before = passes_done_;
    keeper_->keep(selected);
    ASSERT_TRUE(window.run_until([&] { return passes_done_ > before; }));
  }

  // The library's notifications so far (the uploads have their own), sorted.
  std::vector<Note> library_notes() const {
    std::vector<Note> out;
    for (auto& n : notes())
      if (n.title.starts_with("Biblioteca")) out.push_back(n);
    return sorted(out);
  }
  std::vector<Note> wait_library_notes(size_t n) const {
    wait_until([&] { return library_notes().size() >= n; });
    return library_notes();
  }

  size_t passes_started() const { return workers_.size(); }

  std::vector<std::string> removal_lines() const {
    std::vector<std::string> out;
    for (const auto& line : read_lines(paths().app_log))
      if (line.find("library limit: removed") != std::string::npos) out.push_back(line);
    return out;
  }

  // The pass's clock runs three days ahead of the files' (their status change is today).
  std::atomic<long long> ahead_hours_{72};
  std::unique_ptr<SizeKeeper> keeper_;

 private:
  std::vector<std::thread> workers_;
  int passes_done_ = 0;  // test thread only
};

// Only recordings in the cloud as they are now, at every enabled destination, neither selected
// nor queued, and older than a day leave; the oldest first, and only until the library fits.
TEST_F(SizeKeeperTest, TheOldestRecordingsInEveryEnabledDestinationLeaveUntilTheLibraryFits) {
  const fs::path one_of_two = recording("one_of_two.mp4", hours(300));
  const fs::path changed = recording("changed.mp4", hours(290));
  const fs::path selected = recording("selected.mp4", hours(280));
  const fs::path queued = recording("queued.mp4", hours(270));
  const fs::path oldest = recording("oldest.mp4", hours(120));
  const fs::path older = recording("older.mp4", hours(110));
  const fs::path old = recording("old.mp4", hours(100));
  const fs::path young = recording("young.mp4", -hours(72 - 2));  // two hours before the pass
  upload({one_of_two}, {"loc:A"});
  upload({changed, selected, queued, oldest, older, old, young}, {"loc:A", "loc:B"});
  std::ofstream(changed, std::ios::app) << "more";  // the stamps no longer match
  set_mtime(changed, Clock::now() - hours(290));
  service->upload_now(queued.string(), "loc:A", true);  // waits in the queue again
  // Not uploaded; with it the library holds 1.5 recordings more than the limit.
  const fs::path not_uploaded = ballast("not_uploaded.mkv", hours(400), LIMIT + SMALL * 3 / 2);

  keep_and_wait({file_key(selected.string())});

  for (const auto& gone : {oldest, older}) EXPECT_FALSE(fs::exists(gone)) << gone;
  for (const auto& kept : {one_of_two, changed, selected, queued, old, young, not_uploaded})
    EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_EQ(wait_library_notes(1),
            (std::vector<Note>{{"Biblioteca: 2 arquivo(s) só na nuvem agora (2,0 KB liberados)",
                                "oldest.mp4, older.mp4: um clique no quadro ☁ baixa de volta"}}));
  EXPECT_EQ(removal_lines().size(), 2u);
  EXPECT_EQ(window.count("refresh_library"), 1);
  EXPECT_EQ(window.count("keep_library_size"), 0);
  // Their tiles are cloud-only ones now, and the cloud still holds them.
  const auto items = library_items(dirs(cfg), *ledger->entries(), 100);
  for (const auto& gone : {oldest, older}) {
    const auto it = std::find_if(items.begin(), items.end(),
                                 [&](const LibraryItem& i) { return i.path == gone.string(); });
    ASSERT_NE(it, items.end()) << gone;
    EXPECT_TRUE(it->cloud_only);
    EXPECT_TRUE(fs::exists(local_remote_dir("A") / gone.filename()));
    EXPECT_TRUE(fs::exists(local_remote_dir("B") / gone.filename()));
  }
}

// Each destination is asked for the copy itself just before the removal. A copy deleted at one
// destination, or changed there, keeps the local file, drops that stamp and sends the file there
// again, with one notice; the next recording, held everywhere, goes in its place.
TEST_F(SizeKeeperTest, ACopyGoneOrChangedInADestinationKeepsTheOnlyLocalCopy) {
  const fs::path gone_at_b = recording("gone_at_b.mp4", hours(130));
  const fs::path changed_at_a = recording("changed_at_a.mp4", hours(120));
  const fs::path held = recording("held.mp4", hours(110));
  const fs::path young = recording("young.mp4", hours(100));
  upload({gone_at_b, changed_at_a, held, young}, {"loc:A", "loc:B"});
  fs::remove(local_remote_dir("B") / "gone_at_b.mp4");  // deleted in the provider's page
  std::ofstream(local_remote_dir("A") / "changed_at_a.mp4") << std::string(SMALL, 'y');
  ballast("session.mkv", -hours(72 - 2), LIMIT + SMALL / 2);  // one recording too many
  clear_notes();

  keep_and_wait();

  EXPECT_TRUE(fs::exists(gone_at_b));
  EXPECT_TRUE(fs::exists(changed_at_a));
  EXPECT_FALSE(fs::exists(held));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_EQ(ledger->uploaded_targets(gone_at_b.string()), Remotes{"loc:A"});
  EXPECT_EQ(ledger->uploaded_targets(changed_at_a.string()), Remotes{"loc:B"});
  EXPECT_EQ(wait_library_notes(2),
            sorted({{"Biblioteca: 1 arquivo(s) só na nuvem agora (1000 B liberados)",
                     "held.mp4: um clique no quadro ☁ baixa de volta"},
                    {"Biblioteca: arquivo(s) mantido(s)",
                     "gone_at_b.mp4 (loc:B), changed_at_a.mp4 (loc:A): a cópia na nuvem sumiu ou "
                     "mudou; o arquivo fica aqui e é enviado de novo"}}));
  // Queued again for the destinations that lost it, and sent there.
  run_uploads();
  EXPECT_EQ(read_text_file(local_remote_dir("B") / "gone_at_b.mp4"), read_text_file(gone_at_b));
  EXPECT_EQ(read_text_file(local_remote_dir("A") / "changed_at_a.mp4"),
            read_text_file(changed_at_a));
  EXPECT_EQ(ledger->uploaded_targets(gone_at_b.string()), (Remotes{"loc:A", "loc:B"}));
  EXPECT_EQ(ledger->uploaded_targets(changed_at_a.string()), (Remotes{"loc:B", "loc:A"}));
}

// A destination that does not answer (its server stopped) keeps the file for this pass, with
// its stamps; once it answers again the file goes.
TEST_F(SizeKeeperTest, ADestinationThatDoesNotAnswerKeepsTheFileThisPass) {
  start_webdav();
  set_targets({{"loc:A", true}, {"dav:R", true}});
  const fs::path clip = recording("clip.mp4", hours(100));
  upload({clip}, {"loc:A", "dav:R"});
  ballast("session.mkv", -hours(72 - 2), LIMIT + 1);
  webdav->stop();

  keep_and_wait();
  EXPECT_TRUE(fs::exists(clip));
  EXPECT_EQ(ledger->uploaded_targets(clip.string()), (Remotes{"loc:A", "dav:R"}));
  EXPECT_EQ(wait_library_notes(1).at(0).title, "Biblioteca acima do limite");

  start_webdav();  // on a port of its own, written into the remote
  keep_and_wait();
  EXPECT_FALSE(fs::exists(clip));
}

// Nothing removable: one notice a day, none from the passes between, also across a restart.
TEST_F(SizeKeeperTest, ALibraryThatCannotShrinkSaysSoOnceADay) {
  const fs::path clip = recording("clip.mp4", hours(100));
  upload({clip}, {"loc:A"});
  ballast("session.mkv", hours(100), LIMIT + 1);

  keep_and_wait();
  const std::vector<Note> over = wait_library_notes(1);
  ASSERT_EQ(over.size(), 1u);
  EXPECT_EQ(over[0].title, "Biblioteca acima do limite");
  EXPECT_EQ(over[0].body,
            "1,0 GB de 1,0 GB; só saem arquivos com mais de 24 h já em todos os destinos");
  ahead_hours_ = 72 + 23;
  keep_and_wait();
  start_keeper();  // the next start remembers the day
  keep_and_wait();
  window.settle();
  EXPECT_EQ(library_notes().size(), 1u);
  ahead_hours_ = 72 + 24;
  keep_and_wait();
  EXPECT_EQ(wait_library_notes(2).size(), 2u);
  EXPECT_TRUE(fs::exists(clip));
  EXPECT_EQ(window.count("refresh_library"), 0);
}

// A lowered limit asks first, with what its first pass would remove; no pass runs before the
// answer. A no removes nothing; a yes runs the pass.
TEST_F(SizeKeeperTest, ALoweredLimitAsksBeforeItsFirstPassRemovesAnything) {
  const fs::path a = recording("a.mp4", hours(120));
  const fs::path b = recording("b.mp4", hours(110));
  upload({a, b}, {"loc:A", "loc:B"});
  ballast("session.mkv", -hours(72 - 2), LIMIT + SMALL * 3 / 2);
  std::vector<SizePass> asked;
  bool yes = false;
  const auto ask = [&](const SizePass& planned) {
    asked.push_back(planned);
    keeper_->keep({});  // meanwhile, as an upload's end would
    return yes;
  };

  for (const bool answer : {false, true}) {
    SCOPED_TRACE(answer);
    yes = answer;
    asked.clear();
    window.run_pending();
    window.forget_calls();
    keeper_->limit_lowered({}, ask);
    ASSERT_TRUE(window.run_until([&] { return !asked.empty(); }));
    window.settle();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].removed, 2);
    EXPECT_EQ(asked[0].freed, 2 * SMALL);
    EXPECT_EQ(lower_limit_question(asked[0]),
              "2 gravação(ões) (2,0 KB) sairão deste computador e ficarão só na nuvem (a.mp4, "
              "b.mp4). Um clique no quadro ☁ baixa de volta.");
    EXPECT_EQ(window.count("keep_library_size"), answer ? 1 : 0);
    EXPECT_TRUE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
  }
  keep_and_wait();  // what the window does with the yes
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
}

// A recording that came in today (downloaded, or moved in) stays, however old its time.
TEST_F(SizeKeeperTest, ARecordingThatArrivedTodayStays) {
  ahead_hours_ = 0;
  const fs::path clip = recording("downloaded.mp4", hours(1000));
  upload({clip}, {"loc:A", "loc:B"});
  ballast("session.mkv", hours(1000), LIMIT + 1);
  keep_and_wait();
  EXPECT_TRUE(fs::exists(clip));
  ahead_hours_ = 25;
  keep_and_wait();
  EXPECT_FALSE(fs::exists(clip));
}

TEST_F(SizeKeeperTest, WithoutALimitOrUnderItNothingHappens) {
  const fs::path clip = recording("clip.mp4", hours(100));
  upload({clip}, {"loc:A", "loc:B"});
  const fs::path session = ballast("session.mkv", hours(100), LIMIT);
  keep_and_wait();  // exactly at the limit
  EXPECT_EQ(keeper_->pass({}), (SizePass{0, 0, LIMIT, LIMIT, false, {}, {}}));

  fs::resize_file(session, LIMIT);
  cfg.set(keys::LIBRARY_LIMIT_GB, 0);
  keeper_->keep({});
  EXPECT_EQ(passes_started(), 1u);  // the one at the limit only
  EXPECT_EQ(keeper_->pass({}), SizePass{});
  EXPECT_TRUE(fs::exists(clip));
  window.settle();
  EXPECT_TRUE(library_notes().empty());
}

// A pass asked for during one follows it, through the window (which reads the selection).
TEST_F(SizeKeeperTest, APassAskedForMeanwhileFollows) {
  DeferredSpawn passes;
  SizeKeeper held{cfg, destinations, *ledger, *service, window, window, passes.spawn()};
  held.keep({});
  held.keep({});
  held.keep({});
  EXPECT_EQ(passes.pending(), 1u);
  passes.run_all();
  window.run_until([&] { return window.count("keep_library_size") > 0; });
  EXPECT_EQ(window.count("keep_library_size"), 1);
  held.keep({});
  EXPECT_EQ(passes.pending(), 1u);
  passes.run_all();
  window.settle();
  EXPECT_EQ(window.count("keep_library_size"), 1);  // none asked for during the second
}

TEST_F(SizeKeeperTest, APassIsAskedForAtTheStartThenHourly) {
  using std::chrono::minutes, std::chrono::seconds;
  keeper_->pass_hourly();
  window.pass_time(seconds(1));
  EXPECT_EQ(window.count("keep_library_size"), 0);
  window.pass_time(seconds(2));
  EXPECT_EQ(window.count("keep_library_size"), 1);
  window.pass_time(minutes(59));
  EXPECT_EQ(window.count("keep_library_size"), 1);
  window.pass_time(minutes(2));
  EXPECT_EQ(window.count("keep_library_size"), 2);
}

}  // namespace
}  // namespace rewindo::test

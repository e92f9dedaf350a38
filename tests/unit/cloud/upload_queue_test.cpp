// The queue file and every way of queueing; the uploader itself is not run here (no rclone on
// the PATH), only whether it was started.
#include "cloud/upload_queue.h"

#include <gtest/gtest.h>

#include "cloud_env.h"

namespace rewindo::test {
namespace {

// Checks the queue file from two sides: how UploadQueue and its helpers read, match and remove
// stored JSON, and what the service's entry points add to or take out of that file. The service
// tests share a fixture with two enabled destinations and one disabled, so a new file normally
// grows the queue by two entries. Entries, ledger stamps and notes build up within a test, so
// later expectations depend on the steps before them, and notes are cleared wherever a step must
// be judged alone.
TEST(UploadQueueFile, ReadsTolerantlyAndKnowsIdentities) {
  TempDir dir;
  const UploadQueue queue(dir.path() / "q.json");
  EXPECT_EQ(queue.read(), Json::array());  // missing
  // Valid JSON that is not an array (an object, a plain string) reads as an empty queue, just like
  // text that does not parse.
  for (const char* bad : {"{\"path\": \"/a\"}", "not json", "\"text\""}) {
    write_file_atomic(dir.path() / "q.json", bad);
    EXPECT_EQ(queue.read(), Json::array()) << bad;
  }

  struct Case {
    Json element;
    std::string path, target;
  };
  // A path or target member that is missing or not a string reads as empty, while a bare element
  // stands for the path: the number 12 becomes "12", but {"path": 5} gives "".
  const Case cases[] = {
      {{{"path", "/v/a.mp4"}, {"target", " a:X "}}, "/v/a.mp4", " a:X "},  // target as stored
      {{{"target", "a:X"}}, "", "a:X"},
      {{{"path", 5}, {"target", nullptr}}, "", ""},
      {"/v/bare.mp4", "/v/bare.mp4", ""},
      {12, "12", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element.dump());
    const QueueItem item = read_queue_item(c.element);
    EXPECT_EQ(item.path, c.path);
    EXPECT_EQ(item.target, c.target);
    EXPECT_EQ(queue_key(c.element), QueueKey(c.path, c.target));
  }

  // remove_key matches path and target together and takes out duplicates: the first and last
  // entries go, leaving three of five. remove_path then ignores the target, so the b:Y entry and
  // the bare string go too and only b.mp4 is left.
  Json q = Json::array({make_queue_entry("/v/a.mp4", "a:X"), make_queue_entry("/v/a.mp4", "b:Y"),
                        "/v/a.mp4", make_queue_entry("/v/b.mp4", "a:X"),
                        make_queue_entry("/v/a.mp4", "a:X")});
  ASSERT_TRUE(queue.write(q));
  ASSERT_TRUE(queue.remove_key({"/v/a.mp4", "a:X"}));
  EXPECT_EQ(queue.read().size(), 3u);
  queue.remove_path("/v/a.mp4");
  EXPECT_EQ(queue.read(), Json::array({make_queue_entry("/v/b.mp4", "a:X")}));
  // Pins the stored format: two-space indentation, path before target and no newline at the end.
  EXPECT_EQ(*read_text_file(dir.path() / "q.json"),
            "[\n  {\n    \"path\": \"/v/b.mp4\",\n    \"target\": \"a:X\"\n  }\n]");
}

class QueueingTest : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    set_targets({{"a:X", true}, {"b:Y", true}, {"off:Z", false}});
    clip = make_recording("Clipes", "Replay_1.mp4").string();
    shot = make_recording("Screenshots", "Screenshot_1.png").string();
  }
  // Reduces the stored entries to (path, target) pairs in file order, so a comparison also checks
  // the order of the destinations.
  std::vector<std::pair<std::string, std::string>> queued() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : queue_file()) out.push_back(queue_key(e));
    return out;
  }
  std::string clip, shot;
};

TEST_F(QueueingTest, EnqueueOutcomes) {
  const std::string key = file_key(clip);
  using Remotes = std::optional<std::vector<std::string>>;
  // First queueing: every enabled destination, in order, and the uploader starts.
  EXPECT_EQ(service->enqueue_files({clip}, std::nullopt), 2);
  // The start is only recorded as pending. Nothing runs it in this test, so the entries stay
  // queued for the cases below.
  EXPECT_EQ(spawn.pending(), 1u);
  EXPECT_EQ(queued(),
            (std::vector<std::pair<std::string, std::string>>{{key, "a:X"}, {key, "b:Y"}}));
  EXPECT_EQ(wait_notes(1), std::vector<Note>({{"Nuvem", "2 envio(s) na fila"}}));

  struct Case {
    const char* what;
    std::vector<std::string> files;
    Remotes remotes;
    bool force;
    int added;
    Note note;
  };
  // Stamped before the table runs, so that an unforced queueing of the screenshot finds a:X held
  // and adds b:Y alone.
  ledger->mark_uploaded(shot, "a:X");
  const Case cases[] = {
      {"nothing to queue for",
       {clip},
       std::vector<std::string>{" ", ""},
       false,
       0,
       {"Nuvem", "configure pelo menos um destino"}},
      {"files gone",
       {"/nonexistent.mp4"},
       std::nullopt,
       false,
       0,
       {"Nuvem", "nenhuma gravação encontrada"}},
      {"already waiting", {clip, clip}, std::nullopt, false, 0, {"Nuvem", "nada novo para enviar"}},
      {"held by one",
       {shot},
       std::nullopt,
       false,
       1,
       {"Nuvem", "1 envio(s) na fila (1 já na nuvem)"}},
      {"held and waiting", {shot}, std::nullopt, false, 0, {"Nuvem", "tudo já está na nuvem"}},
      {"forced", {shot}, std::vector<std::string>{"a:X"}, true, 1, {"Nuvem", "1 envio(s) na fila"}},
  };
  // The cases share one queue and ledger, so their order matters. "held by one" queues the
  // screenshot for b:Y, which leaves "held and waiting" nothing to add, and "forced" then queues
  // a:X in spite of its stamp.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear_notes();
    EXPECT_EQ(service->enqueue_files(c.files, c.remotes, c.force), c.added);
    EXPECT_EQ(wait_notes(1), std::vector<Note>{c.note});
  }
  // Two entries for the clip from the first queueing, then b:Y and a:X for the screenshot.
  EXPECT_EQ(queue_file().size(), 4u);
  // The first queueing, "held by one" and "forced" each asked for a start; the cases that added
  // nothing did not.
  EXPECT_EQ(spawn.pending(), 3u);  // one start per queueing that added something
}

TEST_F(QueueingTest, MaybeUploadGates) {
  struct Case {
    const char* what;
    bool cloud_on;
    std::optional<std::string> path;
    MediaKind kind;
    size_t queued;
  };
  // Lies in a real library folder under an ordinary clip name, so only its absence can stop the
  // upload.
  const std::string missing = (tmp.path() / "lib/Clipes/gone.mp4").string();
  const Case cases[] = {
      {"cloud upload off", false, clip, MediaKind::Clip, 0},
      {"no path", true, std::nullopt, MediaKind::Clip, 0},
      {"empty path", true, "", MediaKind::Clip, 0},
      {"file missing", true, missing, MediaKind::Clip, 0},
      {"screenshots off by default", true, shot, MediaKind::Screenshot, 0},
      {"clip", true, clip, MediaKind::Clip, 2},
  };
  // The queue is not emptied between cases, so the one case that queues has to come last.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cfg.set(keys::CLOUD_ENABLED, c.cloud_on);
    service->maybe_upload(c.path, c.kind, std::nullopt);
    EXPECT_EQ(queue_file().size(), c.queued);
  }
  // Notes were not cleared in the loop, so this single one also shows that the refused cases said
  // nothing.
  EXPECT_EQ(wait_notes(1), std::vector<Note>({{"Nuvem", "2 envio(s) na fila"}}));

  // Each kind has its own switch: with sessions off the queue stays at 2, and with screenshots on
  // it grows by two to 4.
  cfg.set(keys::CLOUD_SCREENS, true);
  cfg.set(keys::CLOUD_SESSIONS, false);
  const std::string session = make_recording("Sessoes", "Video_1.mp4").string();
  service->maybe_upload(session, MediaKind::Session, std::nullopt);
  EXPECT_EQ(queue_file().size(), 2u);
  service->maybe_upload(shot, MediaKind::Screenshot, std::nullopt);
  EXPECT_EQ(queue_file().size(), 4u);
}

// Destinations exist: a rule that sends nowhere is named, not taken for a missing destination.
TEST_F(QueueingTest, ARuleThatSendsNowhereSkipsTheUploadAndSaysSo) {
  cfg.set(keys::CLOUD_ENABLED, true);
  // Covers the ways a rule can lead nowhere: a disabled destination, one that is not configured,
  // and an empty list.
  cfg.set(keys::RULES, Json::parse(R"({"Game": ["off:Z", "gone:W"], "Muted": []})"));
  for (const char* app : {"Game", "Muted"}) {
    SCOPED_TRACE(app);
    clear_notes();
    service->maybe_upload(clip, MediaKind::Clip, app);
    EXPECT_EQ(queue_file(), Json());
    EXPECT_EQ(wait_notes(1),
              std::vector<Note>({{"Nuvem", "Replay_1.mp4 não enviado: a regra de " +
                                               std::string(app) + " não tem destino ativo"}}));
  }
  set_targets({{"off:Z", false}});  // no destination at all: that is what the user is told
  clear_notes();
  service->maybe_upload(clip, MediaKind::Clip, "Game");
  EXPECT_EQ(queue_file(), Json());
  EXPECT_EQ(wait_notes(1), std::vector<Note>({{"Nuvem", "configure pelo menos um destino"}}));
}

TEST_F(QueueingTest, UploadNowUploadSelectedAndUploadExisting) {
  ledger->mark_uploaded(clip, "a:X");
  ledger->mark_uploaded(clip, "b:Y");
  service->upload_now(clip);  // unforced, held everywhere
  service->upload_now(clip, "a:X", /*force=*/true);
  service->upload_selected({(tmp.path() / "gone.mp4").string()});
  // Both destinations hold the clip, so the unforced request adds nothing, and the forced one adds
  // only the destination it names.
  EXPECT_EQ(queued(), (std::vector<std::pair<std::string, std::string>>{{file_key(clip), "a:X"}}));
  EXPECT_EQ(wait_notes(3), sorted({{"Nuvem", "já está na(s) nuvem(ns)"},
                                   {"Nuvem", "1 envio(s) na fila"},
                                   {"Nuvem", "selecione pelo menos um item"}}));

  clear_notes();
  service->upload_selected({shot, (tmp.path() / "gone.mp4").string()});
  // One entry from the forced clip plus two for the screenshot; the missing file is passed over
  // without spoiling the selection.
  EXPECT_EQ(queue_file().size(), 3u);
  EXPECT_EQ(wait_notes(1), std::vector<Note>({{"Nuvem", "2 envio(s) na fila"}}));

  clear_notes();
  make_recording("Clipes", "Replay_2.MKV");
  make_recording("Clipes", "notes.txt");
  // A folder with a recording's extension must not be counted as a recording.
  fs::create_directory(tmp.path() / "lib/Clipes/folder.mp4");
  make_recording("Sessoes", "Video_1.Mp4");
  fs::remove_all(tmp.path() / "lib/Screenshots");  // created again, empty
  service->upload_existing();
  // Replay_1 is held by both; Replay_2 and Video_1 go to both; the screenshot is gone from the
  // folder but still waits in the queue.
  EXPECT_EQ(wait_notes(1), std::vector<Note>({{"Nuvem", "4 envio(s) na fila (2 já na nuvem)"}}));
  // Three recordings times two destinations make six pairs. Two are held, so four join the three
  // entries already waiting.
  EXPECT_EQ(queue_file().size(), 7u);
  EXPECT_TRUE(fs::is_directory(tmp.path() / "lib/Screenshots"));
}

TEST_F(QueueingTest, DropQueuedAndForgetUploaded) {
  const std::string other = make_recording("Clipes", "Replay_2.mp4").string();
  service->enqueue_files({clip, other}, std::nullopt);
  ledger->mark_uploaded(clip, "a:X");
  ledger->mark_uploaded(other, "a:X");
  // Dropping touches the queue alone and keeps the ledger stamp, whereas forgetting clears both.
  // Of the four entries, each call removes the two of its own file.
  service->drop_queued(clip);
  EXPECT_EQ(queue_file().size(), 2u);
  EXPECT_TRUE(ledger->cloud_entry(clip));
  service->forget_uploaded(other);
  EXPECT_EQ(queue_file(), Json::array());
  EXPECT_FALSE(ledger->cloud_entry(other));
  EXPECT_TRUE(ledger->cloud_entry(clip));
}

}  // namespace
}  // namespace rewindo::test

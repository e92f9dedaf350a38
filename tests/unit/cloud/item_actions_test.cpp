// The per-file cloud actions against the real rclone on local (alias) remotes, and against the
// rclone-drive double for a Google Drive remote ("gd"), whose other calls reach the real rclone.
#include "cloud/item_actions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "cloud/catalogue.h"
#include "cloud_env.h"
#include "support/locale_guard.h"

namespace rewindo::test {
namespace {

// CloudItems over the fixture's real ledger and upload service. Its workers are collected by spawn
// and run when a test says so, which lets a test look at the state before the work, after the
// worker and after the main loop. A test picks its rclone with use_rclone(), use_drive() or a
// script of its own.
class ItemActionsTest : public CloudTest {
 protected:
  void SetUp() override {
    // The base goes first: the sandbox, the ledger and the service are used just below, and the
    // last two are null pointers until they are made.
    CloudTest::SetUp();
    sandbox.link_double("xdg-open");
    ::setenv("FAKE_XDG_OPEN_LOG", (tmp.path() / "open.log").c_str(), 1);
    // One window object fills three parameters, so its calls end up in a single record. The
    // spawner collects tasks instead of starting threads.
    items = std::make_unique<CloudItems>(cfg, destinations, *ledger, *service, window, window,
                                         window, spawn.spawn());
    items->add_verbs(verbs);
  }

  // An action text through the items' verbs, library files resolved as the program does.
  void control(const std::string& text) { verbs.run(text); }

  // The Drive double as "rclone", answering from `knobs`.
  void use_drive(const Json& knobs = Json::object()) {
    // Creating the link fails if "rclone" is already in the sandbox folder, so a test that
    // switches from the wrapper removes that first. To change the answers later, call
    // drive_knobs() instead of this.
    fs::create_symlink(doubles_dir() / "rclone-drive", sandbox.dir() / "rclone");
    ::setenv("FAKE_DRIVE_LOG", (tmp.path() / "drive.log").c_str(), 1);
    ::setenv("FAKE_DRIVE_KNOBS", (tmp.path() / "drive.json").c_str(), 1);
    drive_knobs(knobs);
  }
  // Replaces the whole set of answers: a command left out of the new knobs loses the answer it was
  // given before.
  void drive_knobs(const Json& knobs) const {
    write_file_atomic(tmp.path() / "drive.json", dump_json(knobs));
  }
  // The argument vectors the Drive double was given, in order.
  std::vector<Argv> drive_calls() const {
    std::vector<Argv> out;
    // One JSON array per line, holding the arguments without the program name, as in ["link",
    // "gd:Other/a.mp4"]. The xdg-open log read by opened() starts each array with the program
    // name.
    for (const auto& line : read_lines(tmp.path() / "drive.log"))
      out.push_back(Json::parse(line).get<Argv>());
    return out;
  }
  std::vector<Argv> opened() const {
    std::vector<Argv> out;
    for (const auto& line : read_lines(tmp.path() / "open.log"))
      out.push_back(Json::parse(line).get<Argv>());
    return out;
  }

  // Runs the workers, then what they posted to the main loop.
  void run() {
    // The order matters: workers post their window updates while they run, and those wait until
    // run_pending() executes them on this thread.
    spawn.run_all();
    window.run_pending();
  }

  // A recording in Clipes stamped for each destination; a "loc:<folder>" one also holds a copy.
  std::string uploaded(const std::string& name, const std::vector<std::string>& destinations) {
    // For example, uploaded("a.mp4", {"loc:R", "nope:R"}) makes the local file, puts a copy in the
    // folder of loc:R and stamps both. The stamp for nope:R has no copy behind it, which is how
    // tests get a destination that fails.
    const std::string path = make_recording("Clipes", name).string();
    for (const auto& d : destinations) {
      if (d.starts_with("loc:")) put_in_cloud(d.substr(4), name);
      ledger->mark_uploaded(path, d);
    }
    return path;
  }
  void put_in_cloud(const std::string& folder, const std::string& name) const {
    fs::create_directories(local_remote_dir(folder));
    // The text differs from what make_recording() leaves in a library file, so a test can tell a
    // downloaded file by its content.
    std::ofstream(local_remote_dir(folder) / name) << "cloud copy";
  }
  bool in_cloud(const std::string& folder, const std::string& name) const {
    return fs::exists(local_remote_dir(folder) / name);
  }

  // The log's messages, without their times.
  static std::vector<std::string> log_lines() {
    std::vector<std::string> out;
    for (const auto& line : read_lines(paths().app_log))
      out.push_back(line.substr(line.find("] ") + 2));
    return out;
  }
  static bool logged(const std::string& message) {
    const auto lines = log_lines();
    // The whole message has to match; tests that know just a part of it search log_lines()
    // themselves.
    return std::find(lines.begin(), lines.end(), message) != lines.end();
  }

  // The names in a folder, sorted, hidden ones included.
  static std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    // Hidden names are kept on purpose: a temporary file left behind by a download would show up
    // here and fail the comparison.
    for (const auto& entry : fs::directory_iterator(dir))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // No notification within a while.
  // The notes without those of the queue ("Nuvem").
  static std::vector<Note> without_queueing(std::vector<Note> notes) {
    // Erasing keeps the order of the rest, so a sorted list stays sorted and can be compared with
    // sorted() directly.
    std::erase_if(notes, [](const Note& n) { return n.title == "Nuvem"; });
    return notes;
  }

  void expect_silence() {
    // Notifications come from processes nobody waits for; reading them without a pause could miss
    // one that is still on its way.
    window.settle();
    EXPECT_EQ(notes(), std::vector<Note>{});
  }

  std::unique_ptr<CloudItems> items;
  // Turns the path of a control text into a ledger key, or nothing when the path is refused. The
  // folders are read from cfg at each call, so a changed configuration takes effect.
  ActionTable verbs{[this](const std::string& path) {
    return library_key_from_control(path, dirs(cfg), *ledger);
  }};
  std::vector<LinkShown>& links = window.links;
};

TEST(DeleteModeText, OnlyTheThreeWordsAreModes) {
  EXPECT_EQ(parse_delete_mode("local"), DeleteMode::Local);
  EXPECT_EQ(parse_delete_mode("both"), DeleteMode::Both);
  EXPECT_EQ(parse_delete_mode("remote"), DeleteMode::Remote);
  // Matching is exact: no trimming, no change of case, and nothing may follow the word.
  for (const char* other : {"", "LOCAL", "both ", "all", "nuvem", "local:x"})
    EXPECT_EQ(parse_delete_mode(other), std::nullopt) << other;
  // The "where" words end up in notifications, for example "a.mp4 (local e nuvem)".
  EXPECT_STREQ(words(DeleteMode::Both).where, "local e nuvem");
  EXPECT_STREQ(words(DeleteMode::Remote).confirm, "Apagar só na nuvem");
}

TEST(LinkOutput, TheLastNonBlankLine) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://l/1\n", "https://l/1"},
      {"https://l/1\n\n   \n\n", "https://l/1"},
      {"NOTICE: something\nhttps://l/2  \r\n", "https://l/2"},
      {"", std::nullopt},
      {" \n\t\n", std::nullopt},
  };
  // Lines before the last non-blank one, such as notices, are skipped, and the chosen line loses
  // its surrounding blanks, including the carriage return of a "\r\n" ending.
  for (const auto& [out, link] : cases) EXPECT_EQ(link_from_output(out), link) << out;
}

TEST(LinkOutput, LogLineKeepsTheFirstSixtyCharacters) {
  const std::string link = "https://l/" + std::string(190, 'a');
  EXPECT_EQ(link_log_line("a.mp4", link), "share link a.mp4: " + link.substr(0, 60) + "...");
  EXPECT_EQ(link_log_line("a.mp4", "https://s"), "share link a.mp4: https://s...");
}

TEST(DriveViewer, FileAddress) {
  const std::string url = drive_view_url("abc123");
  EXPECT_TRUE(url.starts_with("https://")) << url;
  EXPECT_TRUE(url.ends_with("/file/d/abc123/view")) << url;
}

TEST(DeletionAnswer, GoneCopiesCountInAnyCase) {
  // rclone's wording is searched anywhere in the text, whatever its case. A match means there is
  // nothing left to delete, so the deletion counts as done.
  for (const char* gone : {"object not found", "Object Not Found",
                           "x is a directory or doesn't exist", "FILE DOESN'T EXIST"})
    EXPECT_TRUE(already_gone(gone)) << gone;
  // "doesn't" alone is not enough, and a missing configuration section is a real failure: the copy
  // may still exist.
  for (const char* other : {"", "permission denied", "didn't find section in config file",
                            "doesn't support public links"})
    EXPECT_FALSE(already_gone(other)) << other;
}

TEST_F(ItemActionsTest, ControlActionsReachOnlyLibraryFilesAndLedgerKeys) {
  const Dirs d = dirs(cfg);
  make_recording("Clipes", "Replay_a.mp4");
  make_recording("Sessoes", "Video_a.mkv");
  make_recording("Screenshots", "Screenshot_a.png");
  const fs::path outside = tmp.path() / "secret.txt";
  std::ofstream(outside) << "keep";
  // The link lies in the clips folder but leads outside, so checking the folder of its name alone
  // would let it through.
  fs::create_symlink(outside, d.clips / "link.mp4");
  fs::create_directories(d.clips / "sub");
  std::ofstream(d.clips / "sub" / "deep.mp4") << "x";
  // A cloud-only recording under a base folder used before.
  const std::string old_key = file_key((tmp.path() / "old" / "Clipes" / "Replay_o.mp4").string());
  // No current library folder holds this path; the ledger entry by itself makes it acceptable.
  ledger->update([&](Json& l) {
    l[old_key] = Json::parse(R"({"size": 1, "mtime": 0, "targets": {"loc:R": {}}})");
    return true;
  });

  // Paths are judged after resolving ".." and links. Clips/../Sessoes/Video_a.mkv ends directly in
  // a library folder and passes; a file in the base folder or in a subfolder of Clipes does not.
  // The target need not exist, since a download creates it.
  const std::pair<fs::path, bool> cases[] = {
      {d.clips / "Replay_a.mp4", true},
      {d.sessions / "Video_a.mkv", true},
      {d.screenshots / "Screenshot_a.png", true},
      {d.clips / "Replay_not_yet.mp4", true},  // a download's target
      {d.clips / ".." / "Sessoes" / "Video_a.mkv", true},
      {d.clips / "link.mp4", false},  // resolves outside
      {d.clips / ".." / ".." / "secret.txt", false},
      {d.clips / "nope" / ".." / ".." / ".." / "secret.txt", false},
      {outside, false},
      {d.base / "stray.mp4", false},
      {d.clips / "sub" / "deep.mp4", false},
      {d.clips, false},
      {d.clips / "sub", false},
      {"", false},
      {old_key, true},
  };
  for (const auto& [path, allowed] : cases) {
    const auto key = library_key_from_control(path.string(), d, *ledger);
    EXPECT_EQ(key.has_value(), allowed) << path;
    if (key) {
      // An accepted path comes back in the ledger's form, so the caller's spelling with ".."
      // cannot create a second key for the same file.
      EXPECT_EQ(*key, file_key(path.string()));
    }
  }
}

TEST_F(ItemActionsTest, WithoutDestinationOrUploadNothingStarts) {
  const std::string path = make_recording("Clipes", "a.mp4").string();
  items->view_in_cloud(path);
  items->create_share_link(path);
  items->download_cloud(path);
  // Revoking also needs a destination but says nothing without one, hence three notifications for
  // four calls.
  items->revoke_link(path);  // silent
  EXPECT_EQ(wait_notes(3), sorted({{"Nuvem", "nenhum destino"},
                                   {"Nuvem", "nenhum destino"},
                                   {"Nuvem", "nenhum destino"}}));
  clear_notes();
  // A destination now exists but the file has no stamp, which viewing and linking both require.
  set_targets({{"loc:R", true}});
  items->view_in_cloud(path);
  items->create_share_link(path);
  EXPECT_EQ(wait_notes(2),
            sorted({{"Nuvem", "envie o arquivo primeiro"}, {"Nuvem", "envie o arquivo primeiro"}}));
  // Tasks leave the collector through run_all(), not called here, so zero covers the six calls:
  // the refusals are decided before a worker starts.
  EXPECT_EQ(spawn.pending(), 0u);
}

TEST_F(ItemActionsTest, LocalRemoteHasNoViewerAndNoLinks) {
  use_rclone();
  const std::string path = uploaded("a.mp4", {"loc:R"});
  // The type of the remote is looked up by the worker, so this refusal arrives after run(), unlike
  // those for a missing destination.
  items->view_in_cloud(path);
  run();
  EXPECT_EQ(wait_notes(1), sorted({{"Ver na nuvem", "disponível para Google Drive"}}));
  clear_notes();
  items->create_share_link(path);
  run();
  const auto n = wait_notes(1);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].title, "Falha ao criar link");
  // The body carries rclone's own error text, so the test looks for the telling part of it.
  EXPECT_NE(n[0].body.find("doesn't support public links"), std::string::npos) << n[0].body;
  EXPECT_TRUE(links.empty());
  EXPECT_TRUE(opened().empty());
}

TEST_F(ItemActionsTest, DriveViewOpensTheFileById) {
  use_drive({{"lsjson", {{"out", R"([{"Path": "a.mp4", "ID": "1AbC"}])"}}}});
  // The destination ends in a slash on purpose: the address given to rclone below must have one
  // slash before the name, "gd:Rewindo/a.mp4".
  const std::string path = uploaded("a.mp4", {"gd:Rewindo/"});
  items->view_in_cloud(path);
  run();
  EXPECT_EQ(wait_notes(1), sorted({{"Abrindo no Drive", "a.mp4"}}));
  // The opener runs as a process of its own, so its log may be written after the notification
  // arrives.
  ASSERT_TRUE(wait_until([&] { return !opened().empty(); }));
  EXPECT_EQ(opened(), std::vector<Argv>({{"xdg-open", drive_view_url("1AbC")}}));
  EXPECT_TRUE(logged("view cloud a.mp4 id=1AbC"));
  // The last call is checked because the lookup of the remote's type comes before it.
  EXPECT_EQ(drive_calls().back(), Argv({"lsjson", "gd:Rewindo/a.mp4"}));
}

TEST_F(ItemActionsTest, DriveViewFailures) {
  use_drive();
  const std::string path = uploaded("a.mp4", {"gd:Rewindo"});
  // Each row pairs an lsjson answer with the notification body. An empty answer, an empty list,
  // and a missing, empty or malformed ID read as not found; broken JSON has its own text. A
  // failing exit shows rclone's error without the line break, or "erro" when rclone printed
  // nothing.
  const std::pair<Json, std::string> cases[] = {
      {{{"out", ""}}, "ID não encontrado"},
      {{{"out", "[]"}}, "ID não encontrado"},
      {{{"out", R"([{"ID": ""}])"}}, "ID não encontrado"},
      {{{"out", R"([{"Name": "a.mp4"}])"}}, "ID não encontrado"},
      // More than one path segment of the viewer's address, or a query of its own.
      {{{"out", R"([{"ID": "../../x"}])"}}, "ID não encontrado"},
      {{{"out", R"([{"ID": "1a?next=x"}])"}}, "ID não encontrado"},
      {{{"out", "[{"}}, "resposta ilegível do rclone"},
      {{{"exit", 3}, {"err", "2026/01/01 ERROR : object not found\n"}},
       "2026/01/01 ERROR : object not found"},
      {{{"exit", 1}}, "erro"},
  };
  for (const auto& [answer, body] : cases) {
    SCOPED_TRACE(answer.dump());
    // wait_notes() returns everything received since the last clearing, so a note of the previous
    // row would be counted in this one.
    clear_notes();
    drive_knobs({{"lsjson", answer}});
    items->view_in_cloud(path);
    run();
    EXPECT_EQ(wait_notes(1), sorted({{"Falha ao abrir no Drive", body}}));
  }
  EXPECT_TRUE(opened().empty());
}

TEST_F(ItemActionsTest, DriveLinkGoesToTheWindowOnce) {
  const std::string link = "https://drive.example/" + std::string(178, 'k');  // 200 characters
  use_drive({{"link", {{"out", link + "\n\n  \n"}}}});
  const std::string path = uploaded("a.mp4", {"gd:Rewindo"});
  // The destination given wins over the stamp: the file is stamped for gd:Rewindo, yet the link is
  // asked for in gd:Other.
  items->create_share_link(path, "gd:Other");
  // The steps of run() taken apart, to show that the worker itself leaves the window alone.
  spawn.run_all();
  EXPECT_TRUE(links.empty());  // only on the main loop
  window.run_pending();
  EXPECT_EQ(links, std::vector<LinkShown>({{path, link, "gd:Other"}}));
  EXPECT_EQ(wait_notes(1), sorted({{"Link criado (copiado)", "a.mp4"}}));
  EXPECT_TRUE(logged("share link a.mp4: " + link.substr(0, 60) + "..."));
  EXPECT_EQ(drive_calls().back(), Argv({"link", "gd:Other/a.mp4"}));
}

// "Copiar link após enviar": the clips that maybe_upload queued in this run, once copied to the
// first default destination, have their link made and handed to the window; a session, a clip
// sent by hand, another destination and the setting off make none.
TEST_F(ItemActionsTest, ANewClipsLinkIsCopiedOnceItReachesTheDefaultDestination) {
  ::setenv("FAKE_DRIVE_REMOTE", "loc", 1);  // the local remote answers links as Drive does
  // The variable belongs to the whole process, so it is unset on every way out of the test;
  // otherwise "loc" would answer as Drive in later tests.
  const Finally unset{[] { ::unsetenv("FAKE_DRIVE_REMOTE"); }};
  const std::string link = "https://drive.example/file/clip?usp=sharing";
  use_drive({{"link", {{"out", link + "\n"}}}});
  set_targets({{"loc:A", true}, {"loc:B", true}});  // none marked: both default, loc:A first
  cfg.set(keys::CLOUD_ENABLED, true);
  cfg.set(keys::CLOUD_COPY_LINK, true);
  // The test makes this connection itself: the service reports the path and the remote, and
  // CloudItems decides whether a link is due.
  service->when_clip_uploaded([this](const std::string& path, const std::string& remote) {
    items->copy_link_after_upload(path, remote);
  });
  const fs::path clip = make_recording("Clipes", "Replay_1.mp4");
  service->maybe_upload(clip.string(), MediaKind::Clip, std::nullopt);
  service->maybe_upload(make_recording("Sessoes", "Video_1.mp4").string(), MediaKind::Session,
                        std::nullopt);
  // A clip sent to the same default destination, but by hand: it must be uploaded without a link.
  service->upload_now(make_recording("Clipes", "Replay_0.mp4").string(), "loc:A");
  // run_all() also runs the tasks that other tasks start, so the link work begun by a finished
  // upload is done before the window's turn.
  run();
  EXPECT_EQ(window.copied_links, std::vector<std::string>{link});
  std::vector<Argv> link_calls;
  // The double logs its other commands as well, such as the copies, so the link requests are
  // picked out. One is expected: Replay_1 in loc:A, although the clip also went to loc:B.
  for (const Argv& call : drive_calls())
    if (call.front() == "link") link_calls.push_back(call);
  EXPECT_EQ(link_calls, (std::vector<Argv>{{"link", "loc:A/Replay_1.mp4"}}));
  EXPECT_TRUE(fs::exists(local_remote_dir("B") / "Replay_1.mp4"));  // uploaded as before

  cfg.set(keys::CLOUD_COPY_LINK, false);
  service->maybe_upload(make_recording("Clipes", "Replay_2.mp4").string(), MediaKind::Clip,
                        std::nullopt);
  run();
  EXPECT_TRUE(fs::exists(local_remote_dir("A") / "Replay_2.mp4"));
  // Still the link from the first half: Replay_2 was uploaded but copied no link.
  EXPECT_EQ(window.copied_links.size(), 1u);
}

// A destination that makes no links (a local folder) is told so once; each upload is still
// reported, and a link that fails otherwise is told each time.
TEST_F(ItemActionsTest, ADestinationWithoutLinksIsToldOnce) {
  // The real rclone refuses public links for a local folder, which is the permanent refusal this
  // half needs.
  use_rclone();
  set_targets({{"loc:A", true}});
  cfg.set(keys::CLOUD_ENABLED, true);
  cfg.set(keys::CLOUD_COPY_LINK, true);
  service->when_clip_uploaded([this](const std::string& path, const std::string& remote) {
    items->copy_link_after_upload(path, remote);
  });
  for (const char* name : {"Replay_1.mp4", "Replay_2.mp4"})
    service->maybe_upload(make_recording("Clipes", name).string(), MediaKind::Clip, std::nullopt);
  run();
  // Each clip's queueing and upload, and the one notice.
  EXPECT_EQ(without_queueing(wait_notes(5)),
            sorted({{"Enviado para a nuvem", "Replay_1.mp4 → loc:A"},
                    {"Enviado para a nuvem", "Replay_2.mp4 → loc:A"},
                    {"Link não copiado", "loc:A não cria links compartilháveis"}}));
  EXPECT_TRUE(window.copied_links.empty());

  clear_notes();
  ::setenv("FAKE_DRIVE_REMOTE", "loc", 1);
  const Finally unset{[] { ::unsetenv("FAKE_DRIVE_REMOTE"); }};
  // The wrapper's name has to be free before use_drive() can put its own link there.
  fs::remove(sandbox.dir() / "rclone");
  use_drive({{"link", {{"err", "quota exceeded\n"}, {"exit", 1}}}});
  service->maybe_upload(make_recording("Clipes", "Replay_3.mp4").string(), MediaKind::Clip,
                        std::nullopt);
  run();
  // Queueing, upload and failure make three notes, and two remain after filtering. The failure for
  // loc:A shows that the earlier notice did not stop later clips from asking for a link there.
  const auto n = without_queueing(wait_notes(3));
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0].title, "Enviado para a nuvem");
  EXPECT_EQ(n[1].title, "Falha ao criar link");
  // The upload ran in the background, so the message names the clip before giving rclone's reason.
  EXPECT_NE(n[1].body.find("Replay_3.mp4: "), std::string::npos) << n[1].body;
  EXPECT_NE(n[1].body.find("quota exceeded"), std::string::npos) << n[1].body;
}

TEST_F(ItemActionsTest, DriveLinkFailures) {
  use_drive();
  const std::string path = uploaded("a.mp4", {"gd:Rewindo"});
  // Success without a usable line counts as no link returned. On failure the error stream is
  // preferred, so "partial" is ignored; with no error text the output is shown, cut from 300
  // characters to 200.
  const std::pair<Json, std::string> cases[] = {
      {{{"out", ""}}, "link não retornado"},
      {{{"out", "\n  \n"}}, "link não retornado"},
      {{{"exit", 1}, {"out", "partial"}, {"err", " quota exceeded \n"}}, "quota exceeded"},
      {{{"exit", 1}, {"out", std::string(300, 'o')}}, std::string(200, 'o')},
  };
  for (const auto& [answer, body] : cases) {
    SCOPED_TRACE(answer.dump());
    clear_notes();
    drive_knobs({{"link", answer}});
    items->create_share_link(path);
    run();
    EXPECT_EQ(wait_notes(1), sorted({{"Falha ao criar link", body}}));
  }
  EXPECT_TRUE(links.empty());
}

TEST_F(ItemActionsTest, ATypeNotLearnedStaysUnknownForTheRun) {
  // The type comes from "config dump", which fails here, so the remote is treated like one without
  // a viewer.
  use_drive({{"dump", {{"exit", 1}, {"err", "config locked"}}}});
  const std::string path = uploaded("a.mp4", {"gd:Rewindo"});
  items->view_in_cloud(path);
  run();
  EXPECT_EQ(wait_notes(1), sorted({{"Ver na nuvem", "disponível para Google Drive"}}));
  clear_notes();
  drive_knobs({{"lsjson", {{"out", R"([{"ID": "1"}])"}}}});  // the type would now be learned
  items->view_in_cloud(path);
  run();
  EXPECT_EQ(wait_notes(1), sorted({{"Ver na nuvem", "disponível para Google Drive"}}));
  // One lookup for two views: the failure is remembered, and lsjson was not reached even though it
  // would have answered.
  EXPECT_EQ(drive_calls(), std::vector<Argv>({{"config", "dump"}}));
}

TEST_F(ItemActionsTest, TypesAreSharedByConcurrentCalls) {
  use_drive();
  std::vector<std::thread> threads;
  std::vector<std::string> types(6);
  // The six threads alternate between two remotes, odd ones asking for gd and even ones for loc.
  // Each writes its own element of a vector that no longer grows, so the results need no lock.
  for (size_t i = 0; i < types.size(); ++i)
    threads.emplace_back([&, i] { types[i] = items->remote_type(i % 2 ? "gd:A" : "loc:B"); });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < types.size(); ++i) EXPECT_EQ(types[i], i % 2 ? "drive" : "alias");
  // The baseline is taken after the threads ended, so the check below does not depend on how many
  // lookups they needed among themselves.
  const size_t dumps = drive_calls().size();
  EXPECT_EQ(items->remote_type("gd:"), "drive");
  EXPECT_EQ(items->remote_type("nope:x"), "");
  EXPECT_EQ(items->remote_type("nope:y"), "");
  // Types are kept by the name before the colon: "gd:" is answered from what "gd:A" learned, and
  // "nope:y" reuses the empty answer of "nope:x".
  EXPECT_EQ(drive_calls().size(), dumps + 1);  // only "nope" was not known yet
}

TEST_F(ItemActionsTest, Revoke) {
  use_drive({{"unlink", {{"exit", 0}}}});
  set_targets({{"gd:First", true}, {"gd:Second", true}});
  const std::string never = make_recording("Clipes", "n.mp4").string();
  // The file was never uploaded, yet rclone is asked: revoking does not insist on a stamp, unlike
  // viewing and linking.
  items->revoke_link(never);  // no ledger check: the first default destination
  run();
  EXPECT_EQ(wait_notes(1), sorted({{"Link revogado", "n.mp4 (gd:First)"}}));
  EXPECT_TRUE(logged("unlink n.mp4 (gd:First)"));
  EXPECT_EQ(drive_calls().back(), Argv({"link", "--unlink", "gd:First/n.mp4"}));

  clear_notes();
  // This file is stamped for loc:R, which wins over the default gd:First. The request therefore
  // reaches the real rclone, which refuses links on a local folder.
  const std::string path = uploaded("a.mp4", {"loc:R"});
  items->revoke_link(path);
  run();
  const auto n = wait_notes(1);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].title, "Falha ao revogar");
  EXPECT_NE(n[0].body.find("doesn't support public links"), std::string::npos) << n[0].body;
}

TEST_F(ItemActionsTest, DownloadStampsTheFileAndRefreshes) {
  use_rclone();
  put_in_cloud("R", "Replay_c.mp4");
  const std::string path = (dirs(cfg).clips / "Replay_c.mp4").string();
  // The trailing slash stays as given in the notification and in the stamp, so the ledger is asked
  // below with the same spelling.
  items->download_cloud(path, "loc:R/");
  run();
  EXPECT_EQ(wait_notes(1), sorted({{"Baixado da nuvem", "Replay_c.mp4 (loc:R/)"}}));
  EXPECT_EQ(read_lines(path), std::vector<std::string>{"cloud copy"});
  EXPECT_TRUE(ledger->is_in_target(path, "loc:R/"));
  EXPECT_EQ(window.count("refresh_library"), 1);
  // The exact list shows that no temporary file stayed beside the recording.
  EXPECT_EQ(names_in(dirs(cfg).clips), std::vector<std::string>{"Replay_c.mp4"});
}

// A local file is never replaced: neither one there before nor one that appears while rclone
// copies (the wrapper writes it as the copy starts).
TEST_F(ItemActionsTest, DownloadNeverReplacesALocalFile) {
  put_in_cloud("R", "Replay_c.mp4");
  put_in_cloud("R", "Replay_d.mp4");
  const fs::path before = dirs(cfg).clips / "Replay_c.mp4", late = dirs(cfg).clips / "Replay_d.mp4";
  std::ofstream(before) << "mine";
  // As "copyto" starts, the script writes the local file and then becomes the real rclone, called
  // by its full path so that it does not find this script again. A check made before the copy
  // cannot see that file, so it has to be noticed when the download is put in place.
  sandbox.write_script("rclone", "#!/bin/sh\n[ \"$1\" = copyto ] && echo late > '" + late.string() +
                                     "'\nexec /usr/bin/rclone \"$@\"\n");
  for (const fs::path& path : {before, late}) {
    SCOPED_TRACE(path);
    clear_notes();
    items->download_cloud(path.string(), "loc:R");
    run();
    EXPECT_EQ(wait_notes(1), sorted({{"Falha ao baixar", "já existe localmente"}}));
    // A refused download leaves no stamp: the local file is a different one from the cloud copy.
    EXPECT_EQ(ledger->cloud_entry(path.string()), std::nullopt);
  }
  EXPECT_EQ(read_lines(before), std::vector<std::string>{"mine"});
  EXPECT_EQ(read_lines(late), std::vector<std::string>{"late"});
  EXPECT_EQ(names_in(dirs(cfg).clips), (std::vector<std::string>{"Replay_c.mp4", "Replay_d.mp4"}));
  EXPECT_EQ(window.count("refresh_library"), 0);
}

TEST_F(ItemActionsTest, DownloadFailures) {
  use_rclone();
  const std::string path = (dirs(cfg).clips / "Replay_gone.mp4").string();
  // Nothing was put in loc:R, so rclone itself reports the failure, and neither a file nor a
  // ledger entry may come of it.
  items->download_cloud(path, "loc:R");
  run();
  auto n = wait_notes(1);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].title, "Falha ao baixar");
  EXPECT_NE(n[0].body.find("not found"), std::string::npos) << n[0].body;
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(ledger->cloud_entry(path), std::nullopt);
  EXPECT_EQ(window.count("refresh_library"), 0);

  // A folder that cannot be made.
  clear_notes();
  // A plain file stands where a parent folder is needed, so the download fails before there is a
  // place to copy to.
  std::ofstream(tmp.path() / "file") << "x";
  items->download_cloud((tmp.path() / "file" / "sub" / "a.mp4").string(), "loc:R");
  run();
  n = wait_notes(1);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].title, "Falha ao baixar");
  EXPECT_FALSE(n[0].body.empty());
}

// Any cloud name comes down under the name the listing gives it, and nothing else is left in the
// folder: rclone lists a control character as its symbol ("␊" for a line break) and reads the
// symbol back as the character, so the local file keeps the symbol; a name near the length limit
// fits, whatever the temporary name beside it.
TEST_F(ItemActionsTest, DownloadsAnyCloudNameUnderItsListedName) {
  PtBrLocale locale;
  use_rclone();
  // 7 + 239 + 4 = 250 bytes. Common Linux file systems allow 255 for a name, so a temporary name
  // made by adding more than five bytes to this one would not fit.
  const std::string long_name = "Replay_" + std::string(239, 'a') + ".mp4";  // 250 bytes
  const std::pair<std::string, std::string> cases[] = {
      // cloud name, local name
      {long_name, long_name},
      {"Replay\n1.mp4", "Replay\u240a1.mp4"},
      {"Replay\t2.mp4", "Replay\u24092.mp4"},
      {"Replay_ação.mp4", "Replay_ação.mp4"},
  };
  for (const auto& [cloud, local] : cases) put_in_cloud("R", cloud);
  // Four new entries, one for each cloud file. Syncing first puts the listed names in the ledger,
  // as they are when the user picks a tile.
  ASSERT_EQ(sync_listings({"loc:R"}, dirs(cfg), *ledger, service->upload_lock()), 4);

  std::vector<Note> expected;
  std::vector<std::string> names;
  for (const auto& [cloud, local] : cases) {
    const fs::path path = dirs(cfg).clips / local;
    ASSERT_TRUE(ledger->cloud_entry(path.string())) << local;  // the tile the window shows
    items->download_cloud(path.string(), "loc:R");
    expected.push_back({"Baixado da nuvem", local + " (loc:R)"});
    names.push_back(local);
  }
  // The four downloads were collected in the loop and run together here, so their temporary names
  // must not clash in the shared folder.
  run();
  EXPECT_EQ(wait_notes(std::size(cases)), sorted(expected));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names_in(dirs(cfg).clips), names);
  for (const auto& [cloud, local] : cases) {
    EXPECT_EQ(read_lines(dirs(cfg).clips / local), std::vector<std::string>{"cloud copy"}) << local;
    // Downloading copies: the original stays in the cloud under its real name, control character
    // included.
    EXPECT_TRUE(in_cloud("R", cloud)) << local;
  }
}

// rclone ended by a signal: the failure says so, and what it had copied goes.
TEST_F(ItemActionsTest, AKilledDownloadSaysSoAndLeavesNothing) {
  put_in_cloud("R", "Replay_c.mp4");
  const std::string path = (dirs(cfg).clips / "Replay_c.mp4").string();
  for (const int signal : {9, 15}) {
    SCOPED_TRACE(signal);
    clear_notes();
    // The real rclone finishes the copy, and then the script, standing in as rclone, kills itself.
    // A complete file may exist by then, but the signal makes the run a failure, so that file must
    // go.
    sandbox.write_script("rclone",
                         "#!/bin/sh\n/usr/bin/rclone \"$@\"\n[ \"$1\" = copyto ] && kill -" +
                             std::to_string(signal) + " $$\n");
    items->download_cloud(path, "loc:R");
    run();
    EXPECT_EQ(
        wait_notes(1),
        sorted({{"Falha ao baixar", "rclone: encerrado pelo sinal " + std::to_string(signal)}}));
    EXPECT_TRUE(names_in(dirs(cfg).clips).empty());
    EXPECT_EQ(ledger->cloud_entry(path), std::nullopt);
  }
  EXPECT_EQ(window.count("refresh_library"), 0);
}

// The cloud copy of a path without a file name would be the destination folder or the one above:
// no action runs rclone on it, each logs its refusal.
TEST_F(ItemActionsTest, PathsWithoutAFileNameAreRefused) {
  use_rclone();
  set_targets({{"loc:R", true}});
  put_in_cloud("R", "Replay_c.mp4");
  const fs::path clips = dirs(cfg).clips;
  // Three kinds: paths ending in a slash, the empty path, and those whose last part is "." or
  // "..". Joined to loc:R, they would name a folder instead of a recording.
  const std::string paths[] = {"/tmp/",
                               "",
                               ".",
                               "..",
                               clips.string() + "/",
                               (clips / "..").string(),
                               (clips / ".").string()};
  for (const auto& path : paths) {
    items->view_in_cloud(path, "loc:R");
    items->create_share_link(path, "loc:R");
    items->revoke_link(path, "loc:R");
    items->download_cloud(path, "loc:R");
    // Once more without a destination, so that the refusal is also checked when loc:R is chosen as
    // the default.
    items->revoke_link(path);
    EXPECT_EQ(spawn.pending(), 0u) << path;
    for (const char* action : {"view", "link", "unlink", "download"})
      EXPECT_TRUE(logged(std::string(action) + " refused: " + path)) << path;
  }
  run();
  expect_silence();
  // The cloud file and the empty library folder show that no command ran on the folder itself.
  EXPECT_TRUE(in_cloud("R", "Replay_c.mp4"));
  EXPECT_TRUE(names_in(clips).empty());
}

TEST_F(ItemActionsTest, DownloadFromControlOnlyIntoTheLibrary) {
  use_rclone();
  set_targets({{"loc:R", true}});
  // The cloud holds a file of the same name, so if the path were accepted there would be something
  // to download in its place.
  put_in_cloud("R", "victim.txt");
  const fs::path outside = tmp.path() / "victim.txt";
  std::ofstream(outside) << "mine";
  control("download:" + outside.string());
  EXPECT_EQ(spawn.pending(), 0u);
  EXPECT_TRUE(logged("control download refused: " + outside.string()));
  EXPECT_EQ(read_lines(outside), std::vector<std::string>{"mine"});

  put_in_cloud("R", "Replay_c.mp4");
  // The file does not exist yet, but its folder is a library folder, which is enough for a
  // download.
  control("download:" + (dirs(cfg).clips / "Replay_c.mp4").string());
  run();
  EXPECT_EQ(wait_notes(1), sorted({{"Baixado da nuvem", "Replay_c.mp4 (loc:R)"}}));
}

// One row of the deletion table. The result also tells whether a library refresh is expected, and
// stamps_left is compared in order with what the ledger still lists.
struct DeleteCase {
  const char* what;
  DeleteMode mode;
  std::vector<std::string> stamps;  // "loc:..." copies exist unless listed in `gone`
  std::vector<std::string> gone;    // local folders whose copy was already removed
  bool result;
  bool local_left;
  std::vector<std::string> stamps_left;
  Note note;  // a body ending in "…" is compared up to there
};

TEST_F(ItemActionsTest, DeleteItem) {
  use_rclone();
  // With "both", one failed destination keeps the local file and returns false, while the copies
  // already deleted lose their stamps. With "remote", one success is enough for true, and the
  // failures are counted in the text. "nope" is not a configured remote, so deleting there fails.
  const DeleteCase cases[] = {
      {"remote, nothing stamped",
       DeleteMode::Remote,
       {},
       {},
       false,
       true,
       {},
       {"Nuvem", "não está na nuvem"}},
      {"both, nothing stamped",
       DeleteMode::Both,
       {},
       {},
       true,
       false,
       {},
       {"Apagado", "a.mp4 (local e nuvem)"}},
      {"both, everywhere",
       DeleteMode::Both,
       {"loc:R", "loc:S"},
       {},
       true,
       false,
       {},
       {"Apagado", "a.mp4 (local e nuvem)"}},
      {"both, one destination fails",
       DeleteMode::Both,
       {"nope:R", "loc:R"},
       {},
       false,
       true,
       {"nope:R"},
       {"Falha ao apagar na nuvem", "a.mp4: …"}},
      {"remote, one destination fails",
       DeleteMode::Remote,
       {"loc:R", "nope:R"},
       {},
       true,
       true,
       {"nope:R"},
       {"Apagado", "a.mp4 (nuvem) (1 falha(s))"}},
      {"remote, every destination fails",
       DeleteMode::Remote,
       {"nope:R", "nope:S"},
       {},
       false,
       true,
       {"nope:R", "nope:S"},
       {"Falha ao apagar na nuvem", "a.mp4: …"}},
      {"remote, copy already gone",
       DeleteMode::Remote,
       {"loc:R"},
       {"R"},
       true,
       true,
       {},
       {"Apagado", "a.mp4 (nuvem)"}},
      {"local of an uploaded file",
       DeleteMode::Local,
       {"loc:R"},
       {},
       true,
       false,
       {"loc:R"},
       {"Apagado", "a.mp4 (local)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear_notes();
    window.forget_calls();
    // Empties the local remote's folders, so that a copy left by the previous row cannot pass for
    // one of this row.
    fs::remove_all(tmp.path() / "cloud");
    const std::string path = uploaded("a.mp4", c.stamps);
    // The stamp stays while the copy is removed behind the program's back; rclone then answers
    // that it is not there, which counts as deleted.
    for (const auto& folder : c.gone) fs::remove(local_remote_dir(folder) / "a.mp4");

    EXPECT_EQ(items->delete_item(path, c.mode), c.result);
    window.run_pending();
    const auto n = wait_notes(1);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].title, c.note.title);
    const std::string body = c.note.body;
    if (body.ends_with("…")) {
      // The ellipsis takes three bytes in UTF-8, hence the 3: "a.mp4: …" is compared as "a.mp4: ",
      // and rclone's own words after it are left open.
      EXPECT_TRUE(n[0].body.starts_with(body.substr(0, body.size() - 3))) << n[0].body;
    } else {
      EXPECT_EQ(n[0].body, body);
    }
    EXPECT_EQ(fs::exists(path), c.local_left);
    EXPECT_EQ(ledger->uploaded_targets(path), c.stamps_left);
    EXPECT_EQ(window.count("refresh_library"), c.result ? 1 : 0);
    const bool remote_ran = c.mode != DeleteMode::Local;
    for (const auto& s : c.stamps) {
      if (s.starts_with("loc:")) {
        // A copy in "loc" is gone whenever the cloud part ran, even in rows where another
        // destination failed: one failure does not stop the others.
        EXPECT_EQ(in_cloud(s.substr(4), "a.mp4"), !remote_ran) << s;
      }
    }
    if (c.result && c.mode == DeleteMode::Local) {
      // The stamp outlives the local file, so the recording is still known and can be downloaded
      // again.
      EXPECT_TRUE(ledger->is_cloud_only(path));
    }
    // Rows share one file name, so both the file and its ledger entry are cleared; a stamp left
    // over would send the next row to a destination it does not list.
    fs::remove(path);
    ledger->forget(path);
  }
  // Each destination's answer is logged; the failing one with rclone's error.
  EXPECT_TRUE(logged("delete remote a.mp4 [loc:S]: ok"));
  const auto lines = log_lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("delete remote a.mp4 [nope:R]: ") &&
           l.find("didn't find section") != std::string::npos;
  }));
}

TEST_F(ItemActionsTest, QuietDeletionSaysNothing) {
  use_rclone();
  const std::string path = uploaded("a.mp4", {"loc:R"});
  const std::string never = make_recording("Clipes", "b.mp4").string();
  // The last argument asks for silence. The return value still tells success from failure, so a
  // caller handling several files can count them and refresh once.
  EXPECT_TRUE(items->delete_item(path, DeleteMode::Both, true));
  EXPECT_FALSE(items->delete_item(never, DeleteMode::Remote, true));
  expect_silence();
  EXPECT_EQ(window.count("refresh_library"), 0);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(never));
}

TEST_F(ItemActionsTest, LocalDeletionDropsQueuedUploadsAndUnusableEntries) {
  use_rclone();
  set_targets({{"loc:R", true}});
  const std::string path = make_recording("Clipes", "a.mp4").string();
  const std::string other = make_recording("Clipes", "b.mp4").string();
  service->enqueue_files({path, other}, std::nullopt);
  ledger->update([&](Json& l) {
    // "targets" is a text where an object belongs, so the entry names no copy to fall back on. It
    // is dropped with the local file instead of being kept as a cloud-only recording.
    l[file_key(path)] = Json::parse(R"({"size": 1, "targets": "loc:R"})");
    return true;
  });
  EXPECT_TRUE(items->delete_item(path, DeleteMode::Local));
  EXPECT_FALSE(ledger->snapshot()->contains(file_key(path)));
  // Read from the queue's file, which shows that the removal was saved and that the other clip
  // kept its place.
  ASSERT_EQ(queue_file().size(), 1u);
  EXPECT_EQ(queue_file()[0]["path"], file_key(other));
}

TEST_F(ItemActionsTest, LocalFileThatCannotBeDeleted) {
  use_rclone();
  const std::string path = uploaded("a.mp4", {"loc:R"});
  // Locked after the recording is made, since nothing can be created there afterwards. The lock
  // lasts as long as the object, so the folder is writable again before the fixture's TearDown
  // runs.
  UnwritableFolder locked(dirs(cfg).clips);
  if (!locked.ok()) GTEST_SKIP() << "no read-only folder here";
  EXPECT_FALSE(items->delete_item(path, DeleteMode::Both));
  const auto n = wait_notes(1);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].title, "Falha ao apagar local");
  // "a.mp4: " has 7 characters; anything longer means that a reason follows it.
  EXPECT_TRUE(n[0].body.starts_with("a.mp4: ") && n[0].body.size() > 7) << n[0].body;
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(in_cloud("R", "a.mp4"));  // the cloud copy went first
  // The file remains, but without its cloud copy: the entry is gone, so the recording counts as
  // not uploaded.
  EXPECT_EQ(ledger->cloud_entry(path), std::nullopt);
}

TEST_F(ItemActionsTest, DeletingTheSelectionSumsUp) {
  PtBrLocale pt_br;
  use_rclone();
  // One of each outcome: a.mp4 goes from both places, b.mp4 has no stamps and goes locally, and
  // c.mp4 fails at "nope" and stays. That gives 2 deleted and 1 failure.
  std::vector<std::string> paths = {uploaded("a.mp4", {"loc:R"}), uploaded("b.mp4", {}),
                                    uploaded("c.mp4", {"nope:R"})};
  items->delete_many_later(paths, DeleteMode::Both);
  spawn.run_all();
  // A single note for three files: the deletions themselves are quiet and the sum is told once.
  EXPECT_EQ(wait_notes(1), sorted({{"Apagar", "2 apagado(s) (local e nuvem), 1 falha(s)"}}));
  EXPECT_TRUE(window.calls().empty());  // the selection is emptied on the main loop
  window.run_pending();
  // The selection is emptied before the refresh, and one refresh serves the whole batch.
  EXPECT_EQ(window.calls(), std::vector<std::string>({"selection_deleted", "refresh_library"}));
  EXPECT_FALSE(fs::exists(paths[0]));
  EXPECT_FALSE(fs::exists(paths[1]));
  EXPECT_TRUE(fs::exists(paths[2]));

  clear_notes();
  // The direct form does its work in the calling thread. With no failures, the text leaves their
  // count out.
  items->delete_many({paths[2]}, DeleteMode::Local);
  EXPECT_EQ(wait_notes(1), sorted({{"Apagar", "1 apagado(s) (local)"}}));
}

TEST_F(ItemActionsTest, SelectionToDeleteLeavesCloudOnlyFilesOut) {
  const std::string local = make_recording("Clipes", "a.mp4").string();
  // A key whose file was not created: it is the missing local file that leaves it out.
  const std::string cloud_only = file_key((dirs(cfg).clips / "c.mp4").string());
  EXPECT_EQ(items->selection_to_delete({cloud_only, local}), std::vector<std::string>{local});
  // Leaving some files out is silent as long as one remains; the note below comes when nothing is
  // left to delete.
  expect_silence();
  EXPECT_TRUE(items->selection_to_delete({cloud_only}).empty());
  EXPECT_EQ(wait_notes(1), sorted({{"Nuvem", "selecione pelo menos um item"}}));
}

TEST_F(ItemActionsTest, DeleteFromControlChecksModeAndPathThenRunsOnAWorker) {
  use_rclone();
  const fs::path outside = tmp.path() / "secret.txt";
  std::ofstream(outside) << "keep";
  const fs::path link = dirs(cfg).clips / "link.mp4";
  fs::create_symlink(outside, link);
  // The colon in the name checks the splitting of the text: the mode ends at the first colon after
  // "delete:", and the rest is the path, further colons included.
  const std::string path = make_recording("Clipes", "a:b.mp4").string();

  control("delete:all:" + path);
  control("delete:local:" + outside.string());
  control("delete:both:" + link.string());
  control("delete:local:" + (dirs(cfg).clips / ".." / ".." / "secret.txt").string());
  // The four texts above are turned down on the spot, before a worker is started.
  EXPECT_EQ(spawn.pending(), 0u);
  EXPECT_TRUE(logged("control delete refused: unknown mode all"));
  EXPECT_TRUE(logged("control delete refused: " + outside.string()));
  EXPECT_TRUE(logged("control delete refused: " + link.string()));
  EXPECT_TRUE(fs::exists(outside));
  // Neither the link nor the file it leads to was touched.
  EXPECT_TRUE(fs::exists(link));

  control("delete:local:" + path);
  EXPECT_EQ(spawn.pending(), 1u);  // the main loop does not wait for it
  EXPECT_TRUE(fs::exists(path));
  run();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(wait_notes(1), sorted({{"Apagado", "a:b.mp4 (local)"}}));
}

}  // namespace
}  // namespace rewindo::test

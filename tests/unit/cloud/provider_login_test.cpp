/*
 * Checks how a provider login reads rclone's output, hides the token and saves the remote, and how
 * a terminal is opened for manual setup. The pure text functions are tested with tables; the login
 * itself runs against the real rclone or a scripted double found through a sandboxed PATH. A
 * login's work runs on real threads collected by the fixture, while addresses and endings reach
 * the window when its queue is run, so the tests choose when a finished thread's message is
 * delivered. Ending the login has to come before joining its threads, which may be waiting on a
 * process.
 */
#include "cloud/provider_login.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "cloud/rclone.h"
#include "core/json_file.h"
#include "core/paths.h"
#include "core/unique_fd.h"
#include "support/doubles.h"
#include "support/fake_window.h"
#include "support/test_env.h"

namespace rewindo {
namespace {

using namespace std::chrono_literals;
using test::fs::path;

// Fake credentials: the whole token and the two values that must never show.
const std::string TOKEN =
    R"({"access_token":"ya29.fake-access-7Q2","token_type":"Bearer",)"
    R"("refresh_token":"1//fake-refresh-9XK","expiry":"2030-01-01T00:00:00Z"})";
// The two parts leave out the prefixes "ya29." and "1//", so a value that was cut or only partly
// masked is still found.
const std::vector<std::string> SECRETS = {TOKEN, "fake-access-7Q2", "fake-refresh-9XK"};

TEST(AuthAddress, IsTheFirstRunThatHoldsAuth) {
  struct Case {
    const char* line;
    std::optional<std::string> address;
  };
  const Case cases[] = {
      {"2026/12/16 NOTICE: Please go to the following link: "
       "http://127.0.0.1:53682/auth?state=aCBV_Gw\n",
       "http://127.0.0.1:53682/auth?state=aCBV_Gw"},
      {"see https://example.com/help then https://x.org/oauth2/auth?a=1 or http://y/auth",
       "https://x.org/oauth2/auth?a=1"},
      {"link \"http://127.0.0.1:1/auth?s=1\" quoted", "http://127.0.0.1:1/auth?s=1"},
      {"link 'http://h/auth'x", "http://h/auth"},
      {"http://h/authorize\tnext", "http://h/authorize"},
      {"http://h/auth{\"refresh_token\":1}", "http://h/auth"},  // never a token with it
      {"http://auth.example.com/ has no path with it", std::nullopt},
      {"ftp://h/auth and httpx://h/auth and http:/h/auth", std::nullopt},
      {"Waiting for code...", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(find_auth_address(c.line), c.address);
  }
}

TEST(Token, IsFoundBetweenThePasteMarksElseByItsRefreshKey) {
  struct Case {
    const char* name;
    std::string output;
    std::optional<std::string> token;
  };
  // Between the marks the token runs from the brace after the arrow to the last closing brace
  // before the end mark, which keeps {"a":{"b":1}} whole and needs no refresh key. Without usable
  // marks it runs from the first brace of the output to the first closing brace after the key, so
  // the trailing " }" of the "{ junk" case is dropped.
  const Case cases[] = {
      {"paste marks",
       "Paste the following into your remote machine --->\n" + TOKEN + "\n<---End paste\n", TOKEN},
      {"across line breaks", "--->  \n{\n \"refresh_token\": \"r\"\n}\n  <---End paste",
       "{\n \"refresh_token\": \"r\"\n}"},
      {"nearest closing brace before the end mark", R"(--> {"a":{"b":1}} <---End paste)",
       R"({"a":{"b":1}})"},
      {"first arrow without a brace is skipped", "a --> b\n--> {\"x\":1}<---End paste",
       R"({"x":1})"},
      {"bare refresh token", "noise\ntoken: " + TOKEN + "\nmore {}", TOKEN},
      {"bare, across lines, from the first brace", "{ junk\n\"refresh_token\": \"r\" } }",
       "{ junk\n\"refresh_token\": \"r\" }"},
      {"marks without an end fall back to the key", "--> {\"refresh_token\":\"r\"}",
       "{\"refresh_token\":\"r\"}"},
      {"no refresh key", R"({"access_token":"a"})", std::nullopt},
      {"key without a closing brace", R"({"refresh_token":"r")", std::nullopt},
      {"key before any brace", R"("refresh_token" {"a":1})", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_token(c.output), c.token);
  }
}

TEST(Token, IsRemovedFromAnyText) {
  EXPECT_EQ(without_token("bad token " + TOKEN + " given", TOKEN), "bad token *** given");
  // The access and refresh values are masked on their own too, since a message may quote one of
  // them without the surrounding JSON.
  EXPECT_EQ(without_token("refresh=1//fake-refresh-9XK access=ya29.fake-access-7Q2 Bearer", TOKEN),
            "refresh=*** access=*** Bearer");
  // The replacement leaves "{***}", which no longer holds "{}", so the outer braces stay.
  EXPECT_EQ(without_token("{{}}", "{}"), "{***}");
  EXPECT_EQ(without_token("no secret here", TOKEN), "no secret here");
  // The marks would form the secret anew around them.
  EXPECT_EQ(without_token("{{***}}", "{***}"), "***");
  // The mark "***" itself contains this secret, so masking could not remove it; the whole text is
  // dropped instead.
  EXPECT_EQ(without_token("a**b", "**"), "");
  EXPECT_EQ(without_token("a*b", "*"), "");
}

// The remote's name differs from the provider's for drive alone; an empty or unknown provider has
// no remote.
TEST(Provider, NamesItsRemote) {
  EXPECT_EQ(login_remote("drive"), "gdrive");
  EXPECT_EQ(login_remote("dropbox"), "dropbox");
  EXPECT_EQ(login_remote("onedrive"), "onedrive");
  EXPECT_EQ(login_remote(""), std::nullopt);
  EXPECT_EQ(login_remote("mega"), std::nullopt);
}

// Command lines by which the tests look for a running authorization among their own child
// processes: the first for the real rclone, the second for the double in its "wait" mode.
const Argv REAL_AUTHORIZE = {"rclone", "authorize", "drive", "--auth-no-open-browser"};
const Argv WAITING_DOUBLE = {"sleep", "600"};

// Keeps the addresses and results the login shows.
class LoginWindow : public test::FakeWindow {
 public:
  void show_login_link(const std::string& address) override { links.push_back(address); }
  void login_finished(const LoginResult& result) override { results.push_back(result); }

  std::vector<std::string> links;
  std::vector<LoginResult> results;
};

class Login : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    // Each test begins with an empty cache directory, so nothing written there by an earlier login
    // is taken for its own.
    test::fs::remove_all(paths().cache, ec);
    test::fs::create_directories(paths().cache);
    ::setenv("FAKE_NOTIFY_LOG", notify_log().c_str(), 1);
    ::setenv("RCLONE_CONFIG", rclone_conf().c_str(), 1);
    ::setenv("FAKE_RCLONE_TOKEN", TOKEN.c_str(), 1);
    ::unsetenv("FAKE_RCLONE_AUTHORIZE");
    ::unsetenv("FAKE_RCLONE_SAVE_FAILS");
    ::setenv("FAKE_RCLONE_ARGV_LOG", argv_log().c_str(), 1);
    // No rclone is linked here: each test picks the real one or the double, and the test for a
    // missing rclone relies on finding neither.
    sandbox.link_double("notify-send");
    make_login({});
  }

  void TearDown() override {
    // Ending the login first lets its threads return; joining them before that could wait on a
    // process that is still running. A thread left unjoined would abort the test program when the
    // vector is destroyed.
    login->terminate();
    std::lock_guard lock(threads_mutex);
    for (auto& t : threads) t.join();
  }

  // Replaces the login, so a test that needs other times calls this before starting one. Each task
  // gets its own thread, kept so that the test can wait for it.
  void make_login(LoginTimes times) {
    login = std::make_unique<ProviderLogin>(
        window, window,
        [this](Task t) {
          std::lock_guard lock(threads_mutex);
          threads.emplace_back(std::move(t));
        },
        times);
  }

  // The real rclone, or the double that plays the authorization as `mode` says.
  // The real authorization serves on a fixed port: tests that run it (in parallel processes
  // under ctest) take turns through a lock held until the test ends.
  void use_real_rclone() {
    sandbox.link_real("rclone");
    // The lock belongs to the open file, so a copy of the descriptor inherited by rclone could
    // hold it beyond the test; O_CLOEXEC prevents that. The fixture's member releases it after
    // TearDown has ended the login.
    port_lock.reset(::open("/tmp/rewindo-tests-rclone-authorize.lock", O_CREAT | O_RDWR | O_CLOEXEC,
                           0666));
    ASSERT_GE(port_lock.get(), 0);
    ASSERT_EQ(::flock(port_lock.get(), LOCK_EX), 0);
  }
  void use_token_double(const char* mode) {
    test::fs::create_symlink(test::doubles_dir() / "rclone-token", sandbox.dir() / "rclone");
    ::setenv("FAKE_RCLONE_AUTHORIZE", mode, 1);
  }

  // Waits for the oldest thread, which must exist. It is taken out of the list under the lock, so
  // TearDown will not join it again, and joined after the lock is released.
  void join_first_thread() {
    std::thread first;
    {
      std::lock_guard lock(threads_mutex);
      first = std::move(threads.front());
      threads.erase(threads.begin());
    }
    first.join();
  }

  // Runs the login to its end.
  LoginResult logged_in(const std::string& provider = "drive") {
    EXPECT_TRUE(login->start(provider));
    EXPECT_TRUE(window.run_until([&] { return !results.empty(); }));
    // A login that did not finish in time gives an empty result, since back() on an empty vector
    // is undefined.
    return results.empty() ? LoginResult{} : results.back();
  }

  Json rclone_config() {
    Json remotes = Json::object();
    // The absolute path goes past the double in the sandbox, so the real rclone reads back what
    // was saved in the file named by RCLONE_CONFIG. If the dump cannot be read, the result is an
    // empty object.
    const auto r = run_process({"/usr/bin/rclone", "config", "dump"});
    return rclone_json(r, remotes).value_or(remotes);
  }

  // Every place of ours that could hold a secret: the log, the notifications, every file under
  // the private home (settings, cache, library), and every command line rclone was given (which
  // any local user can read while it runs).
  void expect_no_secret_kept() {
    // These two logs lie outside the private home and are added by hand. rclone.conf lies beside
    // them and is left out because the token belongs there.
    std::vector<path> files = {notify_log(), argv_log()};
    for (const auto& entry : test::fs::recursive_directory_iterator(test::home()))
      if (entry.is_regular_file()) files.push_back(entry.path());
    for (const auto& file : files) {
      // A file that is absent or unreadable counts as empty text.
      const std::string text = read_text_file(file).value_or("");
      for (const auto& secret : SECRETS)
        EXPECT_EQ(text.find(secret), std::string::npos) << file << " holds " << secret;
    }
  }

  // Drops each line's prefix up to the first "] ", so the tests compare messages without it.
  std::vector<std::string> log_lines() {
    std::vector<std::string> messages;
    for (const auto& line : test::read_lines(paths().app_log))
      messages.push_back(line.substr(line.find("] ") + 2));
    return messages;
  }

  path notify_log() const { return tmp.path() / "notify.log"; }
  path rclone_conf() const { return tmp.path() / "rclone.conf"; }
  path argv_log() const { return tmp.path() / "argv.log"; }

  test::TempDir tmp;
  test::PathSandbox sandbox;
  LoginWindow window;
  std::unique_ptr<ProviderLogin> login;
  // These refer to the window's own vectors, so the window has to be declared before them.
  std::vector<std::string>& links = window.links;
  std::vector<LoginResult>& results = window.results;
  std::mutex threads_mutex;
  std::vector<std::thread> threads;
  UniqueFd port_lock;
};

TEST_F(Login, RealAuthorizationShowsItsAddressOnceAndCancellingEndsIt) {
  use_real_rclone();
  ASSERT_TRUE(login->start("drive"));
  EXPECT_TRUE(login->active());
  EXPECT_FALSE(login->start("drive")) << "one login at a time";
  ASSERT_TRUE(window.run_until([&] { return !links.empty(); }));
  // The state value changes with each run, so only the start of the address is compared; rfind
  // from position 0 matches at the beginning or not at all.
  EXPECT_EQ(links.front().rfind("http://127.0.0.1:53682/auth?state=", 0), 0u) << links.front();
  EXPECT_EQ(test::own_children(REAL_AUTHORIZE).size(), 1u);

  login->cancel();
  EXPECT_FALSE(login->active());
  // cancel() delivers the result itself, before the window's queue is run again.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].remote, std::nullopt);
  EXPECT_EQ(results[0].error, "cancelado");
  join_first_thread();
  EXPECT_TRUE(test::own_children(REAL_AUTHORIZE).empty());
  // With the thread joined, anything it posted is already queued; running the queue now would show
  // a second result if the ending were not ignored.
  window.settle();
  EXPECT_EQ(links.size(), 1u);
  EXPECT_EQ(results.size(), 1u) << "the ended authorization finished the login again";
}

TEST_F(Login, AThreadEndingAfterACancelLeavesTheNextLoginAlone) {
  use_real_rclone();
  ASSERT_TRUE(login->start("drive"));
  ASSERT_TRUE(window.run_until([&] { return !links.empty(); }));
  login->cancel();
  join_first_thread();  // its ending is posted and waits in the queue
  // The new login starts before the queue runs, so the first one's ending arrives while the second
  // is active. It must neither stop that login nor add a result.
  ASSERT_TRUE(login->start("drive"));
  window.run_pending();
  EXPECT_TRUE(login->active());
  EXPECT_EQ(results.size(), 1u);
  ASSERT_TRUE(window.run_until([&] { return links.size() == 2; }));
  login->cancel();
  EXPECT_EQ(results.size(), 2u);
}

TEST_F(Login, CancellingBeforeTheProcessStartsEndsItAsSoonAsItDoes) {
  use_token_double("wait");
  ASSERT_TRUE(login->start("drive"));
  login->cancel();  // most likely before the thread has started the authorization
  // The cancel has to be remembered until the process exists; otherwise this join would last as
  // long as the double's 600-second sleep.
  join_first_thread();
  EXPECT_TRUE(test::own_children(WAITING_DOUBLE).empty());
  window.settle();
  EXPECT_EQ(results.size(), 1u);
  EXPECT_TRUE(links.empty());
}

TEST_F(Login, TheTokenBecomesANewRemoteAndIsKeptNowhereElse) {
  use_token_double("token");
  const LoginResult r = logged_in();
  EXPECT_EQ(r.remote, "gdrive") << r.error;
  const Json conf = rclone_config();
  EXPECT_EQ(conf["gdrive"]["type"], "drive");
  EXPECT_EQ(conf["gdrive"]["token"], TOKEN);
  // Repeats the double's output exactly, because the log line is checked against its length in
  // bytes. The log may tell the size and whether a token came, but not the text.
  const std::string output =
      "NOTICE: Please go to the following link: http://127.0.0.1:53682/auth?state=fake-state\n"
      "NOTICE: Log in and authorize rclone for access\n"
      "Paste the following into your remote machine --->\n" +
      TOKEN + "\n<---End paste\n";
  EXPECT_EQ(links, std::vector<std::string>{"http://127.0.0.1:53682/auth?state=fake-state"});
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "oauth: output " + std::to_string(output.size()) + " bytes, token=yes",
                             "oauth: create gdrive"}));
  expect_no_secret_kept();
  // The last rclone command is the local service on a port chosen by the system, so the token is
  // not passed as an argument. The service must also be gone once the login ends.
  EXPECT_EQ(test::read_lines(argv_log()).back(), "rcd --rc-addr 127.0.0.1:0");
  EXPECT_TRUE(test::own_children({"/usr/bin/rclone", "rcd", "--rc-addr", "127.0.0.1:0"}).empty());
  EXPECT_FALSE(login->active());
}

TEST_F(Login, AnExistingRemoteGetsTheTokenAndKeepsItsType) {
  // The alias type and its extra key would be lost if the remote were created anew, so their
  // survival shows that the token alone was replaced.
  std::ofstream(rclone_conf()) << "[gdrive]\ntype = alias\nremote = /nowhere\ntoken = old\n";
  use_token_double("bare");
  const LoginResult r = logged_in();
  EXPECT_EQ(r.remote, "gdrive") << r.error;
  const Json conf = rclone_config();
  EXPECT_EQ(conf["gdrive"]["type"], "alias");
  EXPECT_EQ(conf["gdrive"]["remote"], "/nowhere");
  EXPECT_EQ(conf["gdrive"]["token"], TOKEN);
  EXPECT_EQ(log_lines().back(), "oauth: update gdrive");
  expect_no_secret_kept();
}

TEST_F(Login, OtherProvidersGetTheirOwnRemote) {
  use_token_double("token");
  EXPECT_EQ(logged_in("dropbox").remote, "dropbox");
  EXPECT_EQ(rclone_config()["dropbox"]["type"], "dropbox");
  // An unknown provider is refused at once, without a login becoming active.
  EXPECT_FALSE(login->start("mega"));
  EXPECT_FALSE(login->active());
}

TEST_F(Login, AFailedSaveShowsRclonesErrorWithoutTheToken) {
  use_token_double("token");
  ::setenv("FAKE_RCLONE_SAVE_FAILS", "1", 1);
  const LoginResult r = logged_in();
  EXPECT_EQ(r.remote, std::nullopt);
  // The double's error quotes the token, and the message shown has it masked.
  EXPECT_EQ(r.error, "Error: failed to save remote with token ***");
  EXPECT_FALSE(rclone_config().contains("gdrive"));
  expect_no_secret_kept();
}

TEST_F(Login, NoTokenInTheOutputFailsTheLogin) {
  use_token_double("none");
  const LoginResult r = logged_in();
  EXPECT_EQ(r.remote, std::nullopt);
  EXPECT_EQ(r.error, "token não recebido (login cancelado?)");
  EXPECT_TRUE(log_lines().empty());
  EXPECT_FALSE(rclone_config().contains("gdrive"));
}

TEST_F(Login, ASilentAuthorizationIsEndedAtTheLimit) {
  // The limit and the grace add up to 1.1 seconds, while the double would sleep for 600, so ending
  // within 5 seconds shows that the limit was applied.
  make_login({.limit = 600ms, .grace = 500ms});
  use_token_double("wait");
  const auto start = std::chrono::steady_clock::now();
  const LoginResult r = logged_in();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(r.error, "token não recebido (login cancelado?)");
  EXPECT_EQ(links.size(), 1u);
  EXPECT_TRUE(test::own_children(WAITING_DOUBLE).empty());
}

TEST_F(Login, MissingRcloneFailsWithItsReason) {
  const LoginResult r = logged_in();
  EXPECT_EQ(r.error, "rclone: programa não encontrado");
  EXPECT_FALSE(login->active());
}

TEST_F(Login, TerminatingEndsTheAuthorizationWithoutFinishing) {
  use_token_double("wait");
  ASSERT_TRUE(login->start("drive"));
  ASSERT_TRUE(window.run_until([&] { return !links.empty(); }));
  login->terminate();
  EXPECT_FALSE(login->active());
  // Checked before the join: terminate() returns with the process already gone. Unlike cancel(),
  // it reports no result, even after the queue has been run.
  EXPECT_TRUE(test::own_children(WAITING_DOUBLE).empty());
  join_first_thread();
  window.settle();
  EXPECT_TRUE(results.empty());
}

// Each terminal in turn, first found first; one that cannot start gives way to the next.
TEST(RcloneTerminal, StartsTheFirstTerminalThatStartsElseNotifies) {
  struct Case {
    const char* name;
    std::vector<std::string> terminals;  // on the PATH, the terminal double under these names
    bool first_broken;                   // the first of them cannot be started
    std::vector<Argv> started;
  };
  const Argv config = {"-e", "rclone config"};
  // Builds the expected arguments, such as {"gnome-terminal", "-e", "rclone config"}; the command
  // after -e is a single argument.
  const auto run = [&](const char* terminal) {
    Argv a = {terminal};
    a.insert(a.end(), config.begin(), config.end());
    return a;
  };
  // In the second case gnome-terminal is listed first yet x-terminal-emulator starts, so the
  // preference comes from the tested function and not from the order of linking.
  const Case cases[] = {
      {"none", {}, false, {}},
      {"the preferred one",
       {"gnome-terminal", "x-terminal-emulator"},
       false,
       {run("x-terminal-emulator")}},
      {"the last one", {"gnome-terminal"}, false, {run("gnome-terminal")}},
      {"a broken one is skipped",
       {"x-terminal-emulator", "xfce4-terminal"},
       true,
       {run("xfce4-terminal")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::PathSandbox sandbox;
    test::Doubles doubles(sandbox, dir.path());
    const path started_log = dir.path() / "terminal.log";
    ::setenv("FAKE_TERMINAL_LOG", started_log.c_str(), 1);
    for (const auto& name : c.terminals)
      test::fs::create_symlink(test::doubles_dir() / "x-terminal-emulator", sandbox.dir() / name);
    if (c.first_broken) {
      sandbox.remove(c.terminals.front());
      // The script is found on the PATH, but its interpreter does not exist, so starting it fails
      // and the next terminal must be tried.
      sandbox.write_script(c.terminals.front(), "#!/no/such/interpreter\n");
    }
    open_rclone_terminal();
    if (c.started.empty()) {
      EXPECT_TRUE(test::wait_until(
          [&] { return doubles.notified("Rewindo", "abra o terminal e rode: rclone config"); }));
      continue;
    }
    ASSERT_TRUE(test::wait_until([&] { return !test::read_lines(started_log).empty(); }));
    // Leaves time for a second terminal to write its line, which the comparison below would then
    // catch.
    std::this_thread::sleep_for(200ms);
    std::vector<Argv> started;
    for (const auto& line : test::read_lines(started_log))
      started.push_back(Json::parse(line).get<Argv>());
    EXPECT_EQ(started, c.started);
    EXPECT_TRUE(doubles.notifications().empty());
  }
}

}  // namespace
}  // namespace rewindo

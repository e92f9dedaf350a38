// Installing the recorder: flatpak's output read into progress and its last error line, and
// the installation run against the flatpak double (remote, progress, failure, cancel).
#include "recorder/recorder_install.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <future>
#include <mutex>

#include "recorder/engine.h"
#include "support/doubles.h"

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;

// Checks how flatpak's output is read and how an installation runs. InstallOutput is fed lines one
// at a time, each paired with the fraction that feed() must return, so both lists of a case need
// the same length; the error is read after the last line. RecorderInstaller then runs against the
// flatpak double: a test sets the knobs, calls start(), and gets the collected progress and the
// result through a future. The log of the double's commands and its process ids show what was
// really run and ended.
struct OutputCase {
  const char* what;
  std::vector<std::string> lines;
  std::vector<std::optional<double>> fractions;  // what each line reports
  std::string error;
};

TEST(InstallOutput, ReadsProgressAndTheLastError) {
  // A step counts as its finished predecessors plus its own percentage: 1/4 at 50% is (0 + 0.5) /
  // 4 = 0.125, and 2/4 without a percentage is 1/4 = 0.25. Only a rise is reported: after 2/3 at
  // 50%, which is 0.5, both 1/3 at 90% (0.3) and the same 0.5 again give nothing.
  const std::vector<OutputCase> cases = {
      {"the table and the notes move nothing",
       {"Looking for matches…\n",
        "Required runtime for com.dec05eba.gpu_screen_recorder/x86_64/stable "
        "(runtime/org.freedesktop.Platform/x86_64/23.08) found in remote flathub\n",
        " 1. org.freedesktop.Platform    23.08  i  flathub  < 154.4 MB\n"},
       {std::nullopt, std::nullopt, std::nullopt},
       "1. org.freedesktop.Platform    23.08  i  flathub  < 154.4 MB"},
      {"each step is its share of the whole",
       {"\rInstalling 1/4… ████   50%  1.2 MB/s  00:10\r", "Installing 2/4…\n",
        "Installing 4/4... 100%\n"},
       {0.125, 0.25, 1.0},
       ""},
      {"a line with several updates reports the last; no step means one",
       {"10%\r20%\r30%\r"},
       {0.3},
       ""},
      {"in Portuguese too, never backwards",
       {"Instalando 2/3… 50%\r", "Instalando 1/3… 90%\r", "Instalando 2/3… 50%\r"},
       {0.5, std::nullopt, std::nullopt},
       ""},
      {"odd words are no progress",
       {"x86_64/23.08 1/0 3/2 0/3 101% -5% +5% 7/x…\n"},
       {std::nullopt},
       "x86_64/23.08 1/0 3/2 0/3 101% -5% +5% 7/x…"},
      {"the last error line wins over later notes",
       {"error: first\n", "ERROR: Unable to load summary from remote flathub\n",
        "Warning: something\n", "Installing 1/2… 10%\r"},
       {std::nullopt, std::nullopt, std::nullopt, 0.05},
       "ERROR: Unable to load summary from remote flathub"},
      {"flatpak's own Portuguese",
       {"erro: Nada corresponde a com.dec05eba.gpu_screen_recorder\n"},
       {std::nullopt},
       "erro: Nada corresponde a com.dec05eba.gpu_screen_recorder"},
      {"bytes that are no UTF-8 are dropped before the line is trimmed",
       {"erro: sem rede \xff\n"},
       {std::nullopt},
       "erro: sem rede"},
      {"nothing printed", {"", "\n", "  \r"}, {std::nullopt, std::nullopt, std::nullopt}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs its own object, as it remembers the highest fraction and the last error
    // between lines.
    InstallOutput output;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      SCOPED_TRACE(c.lines[i]);
      const auto got = output.feed(c.lines[i]);
      // Stops the test on a mismatch, so the expected fraction is known to hold a value when it is
      // dereferenced below.
      ASSERT_EQ(got.has_value(), c.fractions[i].has_value());
      if (got) {
        EXPECT_DOUBLE_EQ(*got, *c.fractions[i]);
      }
    }
    // Without an error line, the last line that is not progress stands in, trimmed; progress alone
    // leaves the text empty.
    EXPECT_EQ(output.last_error(), c.error);
  }
}

TEST(RecorderInstall, TheHintIsTheCommandsOneALine) {
  EXPECT_EQ(recorder_install_hint(),
            "flatpak remote-add --user --if-not-exists flathub "
            "https://dl.flathub.org/repo/flathub.flatpakrepo\n"
            "flatpak install --user -y flathub com.dec05eba.gpu_screen_recorder");
}

// A fresh user: no remote, no recorder; the flatpak double installs as flatpak does.
class InstallerTest : public ::testing::Test {
 protected:
  // With this knob flatpak_ok() is false until an installation has succeeded.
  InstallerTest() { doubles.knobs(Json::parse(R"({"app_missing": true})")); }

  struct Outcome {
    InstallResult result;
    std::vector<double> progress;
  };

  // Starts an installation; its outcome once `done` came.
  std::future<Outcome> start() {
    // Both are shared with the callbacks, which still need them after this function has returned.
    // The vector has no lock, so it relies on progress and done being called one after the other.
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto progress = std::make_shared<std::vector<double>>();
    EXPECT_TRUE(installer.start(
        {.progress = [progress](double f) { progress->push_back(f); },
         .done = [promise, progress](const InstallResult& r) {
           // Must run once per start, since a second set_value() throws. The progress is copied
           // before the future becomes ready.
           promise->set_value({r, *progress});
         }}));
    return promise->get_future();
  }
  // Takes the future over because get() works only once. An ASSERT would not compile in a function
  // that returns a value, hence the EXPECT.
  static Outcome finish(std::future<Outcome> outcome) {
    EXPECT_EQ(outcome.wait_for(30s), std::future_status::ready);
    return outcome.get();
  }

  // The order matters: the double is built from the folder and the sandbox, and the installer,
  // declared last, is destroyed first, while they still exist.
  TempDir state;
  PathSandbox sandbox;
  Doubles doubles{sandbox, state.path()};
  RecorderInstaller installer;
};

TEST_F(InstallerTest, AFailureNamesFlatpaksErrorAndTheNextTryInstalls) {
  // The knob fails one installation only, so the second try below succeeds with the knobs
  // untouched.
  doubles.knobs(Json::parse(R"({"app_missing": true, "install": {"fail": 1}})"));
  const auto failed = finish(start());
  EXPECT_FALSE(failed.result.ok);
  EXPECT_FALSE(failed.result.cancelled);
  EXPECT_EQ(failed.result.error,
            "error: Failed to install org.freedesktop.Platform: While fetching "
            "https://dl.flathub.org/repo/objects/ab/cd.filez: Could not connect: Network is "
            "unreachable");
  ASSERT_FALSE(failed.progress.empty());
  EXPECT_LT(failed.progress.back(), 0.6);
  EXPECT_FALSE(flatpak_ok());
  // The installer has to be free again once done has been called, or the next start() would be
  // refused.
  EXPECT_FALSE(installer.running());

  const auto done = finish(start());
  EXPECT_TRUE(done.result.ok) << done.result.error;
  EXPECT_TRUE(std::is_sorted(done.progress.begin(), done.progress.end()));
  EXPECT_GE(done.progress.size(), 10u);  // each update as flatpak prints it
  EXPECT_DOUBLE_EQ(done.progress.back(), 1.0);
  EXPECT_TRUE(flatpak_ok());
  // The remote is added when missing, each time (the double refuses a second add without
  // --if-not-exists and an install from a remote it does not know).
  auto commands = doubles.recorder_commands();
  // The flatpak_ok() calls above are logged too. Without their "info" commands, two tries of two
  // commands each leave four.
  std::erase_if(commands, [](const Argv& argv) { return argv.at(1) == "info"; });
  ASSERT_EQ(commands.size(), 4u);
  for (size_t i : {0, 2}) {
    EXPECT_EQ(commands[i], recorder_install_commands()[0]);
    EXPECT_EQ(commands[i + 1], recorder_install_commands()[1]);
  }
}

// Whether the process is gone (a zombie awaiting its reaper counts as gone).
bool gone(pid_t pid) {
  // The file begins with the id, the name and the state, separated by spaces, so this reading
  // suits names without a space. For a process already reaped there is no file, and the first read
  // fails.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_text, name, state;
  return !(stat >> pid_text >> name >> state) || state == "Z";
}

// A cancel ends flatpak and its helpers; a flatpak that ignores SIGTERM is killed once the grace
// period is over.
TEST_F(InstallerTest, ACancelEndsFlatpakWithItsHelpers) {
  for (const bool ignores : {false, true}) {
    SCOPED_TRACE(ignores ? "flatpak ignores SIGTERM" : "flatpak ends on SIGTERM");
    // The delay keeps the installation under way while the test reads the process ids and cancels.
    Json knobs = Json::parse(R"({"app_missing": true, "install": {"step_delay": 5}})");
    knobs["install"]["ignore_sigterm"] = ignores;
    doubles.knobs(knobs);
    const fs::path pids_file = doubles.knobs_file().string() + ".install-pids";
    // A file left from the first round would end the wait below at once, with the ids of processes
    // already gone.
    fs::remove(pids_file);
    auto outcome = start();
    // The file can exist before its content is written, so its size is checked as well.
    ASSERT_TRUE(wait_until([&] { return fs::exists(pids_file) && fs::file_size(pids_file) > 0; },
                           10s));
    pid_t flatpak = 0, helper = 0;
    std::ifstream(pids_file) >> flatpak >> helper;
    // An id left at 0 would pass for an ended process in gone(), as /proc has no entry 0.
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(installer.running());
    EXPECT_FALSE(installer.start({}));  // one at a time
    installer.cancel();
    const auto cancelled = finish(std::move(outcome));
    EXPECT_TRUE(cancelled.result.cancelled);
    EXPECT_FALSE(cancelled.result.ok);
    // The outcome may arrive slightly before the processes have left /proc, so their end is polled
    // for.
    EXPECT_TRUE(wait_until([&] { return gone(flatpak) && gone(helper); }, 5s));
    EXPECT_FALSE(flatpak_ok());
  }
}

}  // namespace
}  // namespace rewindo::test

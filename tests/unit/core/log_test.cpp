#include "core/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "core/json_file.h"
#include "support/test_env.h"

namespace rewindo {
namespace {

namespace fs = std::filesystem;

TEST(Log, AppendsTimestampedLinesWithoutMixingThreads) {
  fs::create_directories(paths().cache);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i)
        log("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  const auto lines = test::read_lines(paths().app_log);
  ASSERT_EQ(lines.size(), 200u);
  const std::regex shape(R"(\[\d\d:\d\d:\d\d\] thread \d line \d+)");
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, shape)) << l;
}

// A message with line breaks in it (a key as typed, another program's error) is still one line.
TEST(Log, AMessageIsOneLine) {
  fs::create_directories(paths().cache);
  fs::remove(paths().app_log);
  log("refused: shift +\nF8\r\n\"rm -rf ~\"\t\x1b");
  const auto lines = test::read_lines(paths().app_log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(R"(] refused: shift +\nF8\r\n"rm -rf ~"\t\x1b)")) << lines[0];
}

TEST(Log, WithoutTheCacheFolderNothingIsCreated) {
  fs::remove_all(paths().cache);
  log("lost");
  EXPECT_FALSE(fs::exists(paths().cache));
}

class Notify : public ::testing::Test {
 protected:
  test::PathSandbox sandbox;
  test::TempDir dir;
  fs::path record = dir.path() / "calls";
  void SetUp() override {
    sandbox.write_script("notify-send",
                         "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done >> " +
                             record.string() + "\necho >> " + record.string() + "\n");
  }
  // The calls once the first is written whole (it ends with its line break).
  std::vector<std::string> calls() {
    test::wait_until([&] {
      const auto text = read_text_file(record);
      return text && text->ends_with('\n');
    });
    return test::read_lines(record);
  }
};

TEST_F(Notify, PassesAnEmptyBodyAsTheLastArgument) {
  notify("Clipe salvo");
  // No icon beside the test binary and none in the theme folder: no -i.
  EXPECT_EQ(calls(), (std::vector<std::string>{"-a|Rewindo|-t|3500|--|Clipe salvo||"}));
}

TEST_F(Notify, UsesTheThemeIconWhenThereIsNoneBesideTheProgram) {
  const fs::path theme = paths().home / ".local/share/icons/hicolor/256x256/apps/rewindo.png";
  fs::create_directories(theme.parent_path());
  std::ofstream(theme) << "png";
  EXPECT_EQ(icon_path(), theme);
  notify("Sessão", "gravando sessão");
  EXPECT_EQ(calls(), (std::vector<std::string>{"-a|Rewindo|-t|3500|-i|" + theme.string() +
                                               "|--|Sessão|gravando sessão|"}));
}

// File names and other programs' errors become titles and bodies: the real notify-send reads
// none of them as an option (the wrapper keeps its complaints; with no notification service
// here it fails later, at the bus).
TEST_F(Notify, TextsBeginningWithADashAreNotOptions) {
  sandbox.write_script("notify-send", "#!/bin/sh\n/usr/bin/notify-send \"$@\" >> " +
                                          record.string() + " 2>&1\necho \"exit $?\" >> " +
                                          record.string() + "\n");
  notify("-x.mp4", "--help");
  ASSERT_TRUE(test::wait_until([&] {
    const auto lines = test::read_lines(record);
    return !lines.empty() && lines.back().starts_with("exit ");
  }));
  for (const auto& line : test::read_lines(record)) {
    EXPECT_EQ(line.find("Unknown option"), std::string::npos) << line;
    EXPECT_EQ(line.find("Usage"), std::string::npos) << line;
  }
}

TEST(NotifyMissing, DoesNothingWithoutNotifySend) {
  test::PathSandbox sandbox;
  notify("x", "y");  // must neither throw nor block
  SUCCEED();
}

}  // namespace
}  // namespace rewindo

// Paths handed to other programs: never read as an option, a protocol or a remote.
#include "core/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/test_env.h"

namespace rewindo {
namespace {

TEST(PathArgument, RelativePathsBeginWithADot) {
  const std::pair<const char*, const char*> cases[] = {
      {"-x.mp4", "./-x.mp4"},
      {"--help", "./--help"},
      {"a:b.mp4", "./a:b.mp4"},
      {"-base/Clipes/a.mp4", "./-base/Clipes/a.mp4"},
      {"./a.mp4", "././a.mp4"},
      {"/v/-x.mp4", "/v/-x.mp4"},
      {"", ""},
  };
  for (const auto& [path, argument] : cases) EXPECT_EQ(path_argument(path), argument) << path;
}

TEST(OpenerArgument, AddressesStayAndEverythingElseIsAPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://drive.example/file/d/1/view", "https://drive.example/file/d/1/view"},
      {"http://127.0.0.1:53682/auth?state=x", "http://127.0.0.1:53682/auth?state=x"},
      {"svn+ssh://h/r", "svn+ssh://h/r"},
      {"-x.mp4", "./-x.mp4"},
      {"--help", "./--help"},
      {"-x://y", "./-x://y"},  // a scheme begins with a letter
      {"1a://y", "./1a://y"},
      {"://y", "./://y"},
      {"a b://y", "./a b://y"},
      {"Clipes/a.mp4", "./Clipes/a.mp4"},
      {"/v/Clipes", "/v/Clipes"},
  };
  for (const auto& [target, argument] : cases)
    EXPECT_EQ(opener_argument(target), argument) << target;
}

// The real xdg-open (a shell script that refuses any argument beginning with "-", "--" too)
// takes the argument as a file: a missing one is reported as such, not as an option.
TEST(OpenerArgument, TheRealXdgOpenReadsItAsAFile) {
  const Argv open = {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "/usr/bin/xdg-open"};
  Argv bare = open, made = open;
  bare.push_back("-missing.mp4");
  made.push_back(opener_argument("-missing.mp4"));
  const ProcessResult as_option = run_process(bare), as_file = run_process(made);
  EXPECT_NE(as_option.err.find("unexpected option"), std::string::npos) << as_option.err;
  EXPECT_EQ(as_file.exit_code, 2) << as_file.err;  // xdg-open's "file not found"
  EXPECT_NE(as_file.err.find("'./-missing.mp4' does not exist"), std::string::npos) << as_file.err;
}

// Hidden, in the file's own folder, with the suffix asked for, and never the same twice.
TEST(PrivateName, IsAHiddenNewNameBesideTheFile) {
  const fs::path file = "/videos/Clipes/Replay_1.mp4";
  const fs::path first = private_name_beside(file, ".part");
  const fs::path second = private_name_beside(file, ".part");
  EXPECT_EQ(first.parent_path(), file.parent_path());
  EXPECT_EQ(first.filename().string().rfind(".Replay_1." + std::to_string(::getpid()) + "-", 0),
            0U);
  EXPECT_EQ(first.extension(), ".part");
  EXPECT_NE(first, second);
  EXPECT_EQ(private_name_beside("thumbs/abc.jpg", ".jpg").parent_path(), "thumbs");
}

// Any name gives a short one of plain characters that a real file may take: near the length
// limit, with a line break, with the symbols rclone reads as other characters, or accented.
TEST(PrivateName, IsShortAndPlainWhateverTheFileIsCalled) {
  const std::string pid = std::to_string(::getpid());
  const std::pair<std::string, std::string> cases[] = {
      {std::string(250, 'a') + ".mp4", "." + std::string(64, 'a') + "." + pid + "-"},
      {"Replay\n1.mp4", ".Replay_1." + pid + "-"},
      {"Replay\u240a1.mp4", ".Replay_1." + pid + "-"},
      {"Sessão  ação.mp4", ".Sess_o_a_o." + pid + "-"},
      {"a\x01\x7f-b_c.d.mp4", ".a_-b_c.d." + pid + "-"},
  };
  test::TempDir dir;
  for (const auto& [file, start] : cases) {
    const fs::path name = private_name_beside(dir.path() / file, ".part");
    EXPECT_EQ(name.filename().string().rfind(start, 0), 0U) << name;
    EXPECT_EQ(name.extension(), ".part");
    EXPECT_TRUE(std::ofstream(name).good()) << name;
  }
}

}  // namespace
}  // namespace rewindo

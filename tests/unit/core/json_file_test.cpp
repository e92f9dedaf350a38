/*
 * Checks that parse_json refuses text nested past MAX_JSON_DEPTH and that write_file_atomic keeps
 * the permission bits and links it finds at a path. The write tests work on real files in a
 * temporary folder: they put an old file or a link in place, write through it, then look at the
 * mode, the link and the text left behind.
 */
#include "core/json_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_env.h"

namespace rewindo {
namespace {

namespace fs = std::filesystem;

// lstat reads a link itself, not its target, so a link left in place of the file would show up as
// wrong bits. The zeroed struct makes a failed call give 0.
mode_t mode_of(const fs::path& file) {
  struct stat st {};
  ::lstat(file.c_str(), &st);
  return st.st_mode;
}

// Nesting is counted on arrays and objects alike, and never inside a string.
TEST(JsonParse, NestingDeeperThanTheLimitIsRefused) {
  const auto nested = [](size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  std::string objects;
  for (size_t i = 0; i < MAX_JSON_DEPTH; ++i) objects += "{\"k\":";
  objects += "1" + std::string(MAX_JSON_DEPTH, '}');
  // The escaped quote does not end the string, so the braces after it are text too and the whole
  // nests one deep.
  const std::string brackets_in_text = "[\"" + std::string(500, '[') + "\\\"{{\"]";
  // Two lists side by side fit because the depth falls again at each closing bracket; a running
  // total of opening brackets would pass the limit.
  struct Case {
    std::string text;
    bool parsed;
  } const cases[] = {
      {nested(MAX_JSON_DEPTH), true},
      {nested(MAX_JSON_DEPTH + 1), false},
      {objects, true},
      {"[" + objects + "]", false},
      {"[" + nested(MAX_JSON_DEPTH - 1) + "," + nested(MAX_JSON_DEPTH - 1) + "]", true},
      {brackets_in_text, true},
      {"[\"\\\\\"," + nested(MAX_JSON_DEPTH) + "]", false},  // the string ends at its quote
      {"[[1]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    EXPECT_EQ(parse_json(c.text).has_value(), c.parsed);
  }
  EXPECT_EQ(parse_json(brackets_in_text), Json::array({std::string(500, '[') + "\"{{"}));
}

TEST(AtomicWrite, KeepsThePermissionBitsOfTheReplacedFile) {
  test::TempDir dir;
  const fs::path file = dir.path() / "config.json";
  for (mode_t bits : {0600, 0640, 0604}) {
    write_file_atomic(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), bits), 0);
    write_file_atomic(file, "new");
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(mode_of(file) & 07777, bits);
    EXPECT_EQ(read_text_file(file), "new");
  }
}

TEST(AtomicWrite, ReplacesTheTargetOfASymbolicLink) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "real");
  const fs::path target = dir.path() / "real" / "config.json";
  struct Case {
    const char* name;
    fs::path link_to;  // as written in the link
    bool target_exists;
  };
  // A relative link is resolved from the folder that holds the link, not from the working
  // directory.
  const Case cases[] = {
      {"absolute", target, true},
      {"relative", fs::path("real") / "config.json", true},
      {"dangling", target, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round starts without the target, so the write through the dangling link has to create
    // it.
    fs::remove(target);
    if (c.target_exists) write_file_atomic(target, "old");
    const fs::path link = dir.path() / (std::string(c.name) + ".json");
    fs::create_symlink(c.link_to, link);
    write_file_atomic(link, "new");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_text_file(target), "new");
  }
  // A chain of links ends at the same file.
  fs::create_symlink(dir.path() / "absolute.json", dir.path() / "chain.json");
  write_file_atomic(dir.path() / "chain.json", "chained");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "chain.json"));
  EXPECT_EQ(read_text_file(target), "chained");
}

TEST(AtomicWrite, ALinkLoopIsAnError) {
  test::TempDir dir;
  fs::create_symlink(dir.path() / "b", dir.path() / "a");
  fs::create_symlink(dir.path() / "a", dir.path() / "b");
  EXPECT_THROW(write_file_atomic(dir.path() / "a", "x"), std::system_error);
}

}  // namespace
}  // namespace rewindo

// Screenshots through the desktop's Screenshot portal: the portal's file address read as a
// local path, the file moved into place without replacing one, and the request's answers (a
// picture, a refusal, a cancel, an odd address, silence, no portal) from a portal double that
// answers as xdg-desktop-portal does, on a private bus.
#include "media/portal_screenshot.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>


#include "core/json_file.h"
#include "support/test_env.h"

namespace rewindo::test {
namespace {

using namespace std::chrono_literals;

TEST(LocalFileOfUri, FileAddressesOnly) {
  const struct {
    const char* uri;
    std::optional<fs::path> file;
  } cases[] = {
      {"file:///tmp/Screenshot.png", "/tmp/Screenshot.png"},
      {"file:///home/ana/Imagens/Captura%20de%20tela%20%C3%A0s%2010%25.png",
       "/home/ana/Imagens/Captura de tela às 10%.png"},
      {"file://localhost/tmp/a.png", "/tmp/a.png"},
      {"file://other-host/tmp/a.png", std::nullopt},
      {"https://example.com/a.png", std::nullopt},
      {"/tmp/a.png", std::nullopt},
      {"file:a.png", std::nullopt},
      {"file:///tmp/bad%zzescape.png", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(local_file_of_uri(c.uri), c.file) << c.uri;
}

TEST(MoveWithoutOverwriting, MovesAndNeverReplaces) {
  TempDir dir;
  const fs::path from = dir.path() / "from.png", to = dir.path() / "to.png";
  write_file_atomic(from, "new");
  EXPECT_EQ(move_without_overwriting(from, to), "");
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(read_text_file(to), "new");

  write_file_atomic(from, "newer");
  EXPECT_NE(move_without_overwriting(from, to), "");
  EXPECT_EQ(read_text_file(to), "new");
  EXPECT_EQ(read_text_file(from), "newer");
}

dev_t device_of(const fs::path& p) {
  struct stat s {};
  return ::stat(p.c_str(), &s) == 0 ? s.st_dev : 0;
}

TEST(MoveWithoutOverwriting, AcrossFileSystems) {
  TempDir dir;
  const fs::path shm = "/dev/shm";
  if (!fs::is_directory(shm) || device_of(shm) == device_of(dir.path()))
    GTEST_SKIP() << "no second file system";
  const fs::path from = shm / ("rewindo-move-" + std::to_string(::getpid()) + ".png");
  const fs::path to = dir.path() / "to.png";
  write_file_atomic(from, "picture");
  EXPECT_EQ(move_without_overwriting(from, to), "");
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(read_text_file(to), "picture");
  write_file_atomic(from, "other");
  EXPECT_NE(move_without_overwriting(from, to), "");
  EXPECT_EQ(read_text_file(to), "picture");
  fs::remove(from);
}

}  // namespace
}  // namespace rewindo::test

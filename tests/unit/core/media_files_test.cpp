/*
 * Fills the fixture's folders with files and checks which of them list_media and all_media return,
 * and for all_media in what order.
 */
#include "core/media_files.h"

#include <gtest/gtest.h>

#include <set>

#include "support/library_fixture.h"

namespace rewindo {
namespace {

using MediaFilesTest = test::LibraryTest;

TEST_F(MediaFilesTest, ListsMediaNamesInAnyLetterCase) {
  for (const char* n : {"a.mp4", "b.MP4", "c.mkv", "d.PNG", "e.webm", "f.mp4.part", "mp4", "g.Mkv"})
    make(folders.clips, n, 100);
  fs::create_directory(folders.clips / "h.mp4");  // a folder is not a recording
  // The set keeps the check independent of the listing order. Left out are .webm, .part and a bare
  // "mp4", which has no extension.
  std::set<std::string> listed;
  for (const auto& f : list_media(folders.clips)) listed.insert(fs::path(f.path).filename());
  EXPECT_EQ(listed, (std::set<std::string>{"a.mp4", "b.MP4", "c.mkv", "d.PNG", "g.Mkv"}));
}

TEST_F(MediaFilesTest, AllMediaListsTheThreeFoldersInOrder) {
  const fs::path c = make(folders.clips, "Replay_1.mp4", 100);
  const fs::path s = make(folders.screenshots, "Screenshot_1.PNG", 100);
  const fs::path v = make(folders.sessions, "Video_1.mkv", 100);
  make(folders.sessions, "Video_1.mkv.part", 100);
  // Clips, sessions, then screenshots, which is not the order the files were made in.
  EXPECT_EQ(all_media(cfg), (std::vector<std::string>{c.string(), v.string(), s.string()}));
}

}  // namespace
}  // namespace rewindo

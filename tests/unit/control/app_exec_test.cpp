#include "control/app_exec.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_env.h"

namespace rewindo {
namespace {

namespace fs = std::filesystem;

// A tree with the executable at usr/libexec/rewindo/rewindo and, depending on the case,
// something at usr/bin/rewindo.
struct LaunchCase {
  const char* name;
  const char* bin_link;  // target of usr/bin/rewindo as a link; nullptr: none
  bool bin_copy;         // usr/bin/rewindo as a plain file instead
  bool expect_link;
};

class LaunchPath : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(LaunchPath, NamesTheBinLinkOnlyWhenItLeadsToTheExecutable) {
  const auto& c = GetParam();
  test::TempDir root;
  const fs::path exe = root.path() / "usr/libexec/rewindo/rewindo";
  const fs::path bin = root.path() / "usr/bin/rewindo";
  fs::create_directories(exe.parent_path());
  fs::create_directories(bin.parent_path());
  std::ofstream(exe) << "exe";
  std::ofstream(root.path() / "usr/libexec/rewindo/other") << "other";
  if (c.bin_link) fs::create_symlink(c.bin_link, bin);
  if (c.bin_copy) fs::copy_file(exe, bin);
  EXPECT_EQ(launch_path(exe), c.expect_link ? bin : exe);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchPath,
    ::testing::Values(LaunchCase{"relative_link", "../libexec/rewindo/rewindo", false, true},
                      LaunchCase{"link_to_another_file", "../libexec/rewindo/other", false, false},
                      LaunchCase{"dangling_link", "../libexec/rewindo/gone", false, false},
                      LaunchCase{"no_link", nullptr, false, false},
                      LaunchCase{"plain_copy", nullptr, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rewindo

// A library under a temporary base folder, files with chosen modification times, and a ledger
// file of the test's making.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "cloud/upload_ledger.h"
#include "core/config.h"
#include "support/test_env.h"

namespace rewindo::test {

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg.set(keys::BASE_DIR, (tmp.path() / "lib").string());
    folders = dirs(cfg);
  }

  // A file of `size` bytes in the folder, modified at sec + nsec.
  fs::path make(const fs::path& folder, const std::string& name, int64_t sec, long nsec = 0,
                size_t size = 10) const {
    const fs::path p = folder / name;
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    set_mtime(p, sec, nsec);
    return p;
  }

  static void set_mtime(const fs::path& p, int64_t sec, long nsec) {
    const timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }

  // Writes the ledger file and loads it.
  UploadLedger& ledger(const Json& entries = Json::object()) {
    const fs::path file = tmp.path() / "uploaded.json";
    write_file_atomic(file, dump_json(entries));
    ledger_ = std::make_unique<UploadLedger>(file);
    return *ledger_;
  }

  static Json stamp(long long at, long long size) {
    return {{"at", at}, {"size", size}, {"mtime", 0}};
  }

  TempDir tmp;
  Config cfg;
  Dirs folders;

 private:
  std::unique_ptr<UploadLedger> ledger_;
};

}  // namespace rewindo::test

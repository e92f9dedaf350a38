// The upload ledger's layout: entries read into typed records and written back byte for byte,
// and the hand-edited shapes each reader and writer meets.
#include "cloud/ledger_entry.h"

#include <gtest/gtest.h>

namespace rewindo {
namespace {

// An entry as uploads and the catalogue write it, with the file's indentation.
constexpr const char* PINNED_ENTRY = R"({
  "size": 10,
  "mtime": 1700000000,
  "targets": {
    "gdrive:Rewindo": {
      "at": 1700000100,
      "size": 10,
      "mtime": 1700000000
    },
    "loc:A/": {
      "at": 42,
      "size": 100,
      "mtime": 0
    }
  }
})";

TEST(LedgerEntry, ReadsAndWritesThePinnedLayout) {
  const auto entry = ledger_entry_of(*parse_json(PINNED_ENTRY));
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, (LedgerEntry{10,
                                 1'700'000'000,
                                 {{"gdrive:Rewindo", {1'700'000'100, 10, 1'700'000'000}},
                                  {"loc:A/", {42, 100, 0}}}}));
  EXPECT_EQ(dump_json(ledger_entry_json(*entry)), PINNED_ENTRY);
}

// Only an object with a stamps object is an entry; a stamp's numbers read as whole numbers, and
// anything else in their place as no number.
TEST(LedgerEntry, HandEditedEntriesAndStamps) {
  for (const char* unusable :
       {R"("junk")", "null", "{}", R"({"size": 1, "targets": "a:"})", R"({"size": 1, "mtime": 2})"})
    EXPECT_FALSE(ledger_entry_of(*parse_json(unusable))) << unusable;

  const auto entry = ledger_entry_of(*parse_json(R"({"targets": {
    "a:": "junk", "b:": {}, "c:": {"at": 5.9, "size": "10", "mtime": null},
    "d:": {"mtime": 18446744073709551615, "size": 1e300, "at": -3, "note": "x"}
  }, "size": "big", "mtime": 7.5})"));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->size, 0);
  EXPECT_EQ(entry->mtime, 7);
  const std::vector<std::pair<std::string, Stamp>> stamps = {
      {"a:", {}}, {"b:", {}}, {"c:", {5, {}, {}}}, {"d:", {-3, {}, {}}}};
  EXPECT_EQ(entry->targets, stamps);
  EXPECT_EQ(entry->stamp("c:"), &entry->targets[2].second);
  EXPECT_EQ(entry->stamp("e:"), nullptr);
}

// A stamp goes in place of the remote's earlier one; the rest of the entry stays as written.
TEST(LedgerEntry, WritingAStampKeepsTheRestOfTheEntry) {
  struct Case {
    const char *stored, *written;
  };
  const Case cases[] = {
      {"null", R"({"size":100,"mtime":0,"targets":{"r:":{"at":42,"size":100,"mtime":0}}})"},
      {R"("junk")", R"({"size":100,"mtime":0,"targets":{"r:":{"at":42,"size":100,"mtime":0}}})"},
      {R"({"size":9,"mtime":9,"targets":"r:","note":"x"})",
       R"({"size":9,"mtime":9,"targets":{"r:":{"at":42,"size":100,"mtime":0}},"note":"x"})"},
      {R"({"targets":{"r:":{"mtime":1,"at":1},"old:":"junk"},"note":"x"})",
       R"({"targets":{"r:":{"at":42,"size":100,"mtime":0},"old:":"junk"},"note":"x"})"},
      {"{}", R"({"targets":{"r:":{"at":42,"size":100,"mtime":0}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Json stored = *parse_json(c.stored);
    write_stamp(stored, "r:", {42, 100, 0});
    EXPECT_EQ(stored.dump(), c.written);
  }

  Json stored = *parse_json(R"({"targets":{},"note":"x","mtime":1})");
  write_uploaded_file(stored, 10, 20);
  EXPECT_EQ(stored.dump(), R"({"targets":{},"note":"x","mtime":20,"size":10})");
}

// An entry without a stamps object goes with any erasure; an empty one is left for a forget.
TEST(LedgerEntry, ErasingFromAnEntryWithoutStamps) {
  struct Case {
    const char* entry;
    bool changed;
    const char* left;
  };
  const Case cases[] = {
      {R"({"targets":"r:"})", true, "{}"},
      {R"({"size":1})", true, "{}"},
      {"{}", false, R"({"k":{}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    Json ledger = {{"k", *parse_json(c.entry)}};
    EXPECT_EQ(erase_stamp(ledger, "k", "r:"), c.changed);
    EXPECT_EQ(ledger.dump(), c.left);
  }
  Json ledger = Json::object();
  EXPECT_FALSE(erase_stamp(ledger, "k", "r:"));
}

}  // namespace
}  // namespace rewindo

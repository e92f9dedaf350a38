/*
 * Checks that a control text runs the right handler with the right argument, or is refused with a
 * log line, or matches nothing. The fixture fills an ActionTable with the real readers for
 * deletions, trims and clip lengths, and its handlers append what they got to a shared list.
 * Tables of texts are run through outcome, which looks first at that list and then at the log. The
 * fuzz tests feed random and slightly damaged texts to the same table and compare the result with
 * a separate word list.
 */
#include "core/action_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cloud/item_actions.h"
#include "core/log.h"
#include "core/paths.h"
#include "media/trim.h"
#include "recorder/capture.h"
#include "support/locale_guard.h"
#include "support/test_env.h"

namespace rewindo {
namespace {

namespace fs = std::filesystem;

// The whole vocabulary in one table, with the owners' own readers; each handler records what it
// was given as one line ("trim 12.5 41 /v/a.mp4"). Library files are the paths under /v/.
class Vocabulary : public testing::Test {
 protected:
  Vocabulary() {
    // The folder is made up front because outcome reads refusals back from the app log.
    fs::create_directories(paths().app_log.parent_path());
    // Whole words without an argument. The lambdas copy the pointer, which stays valid after the
    // loop because it points at a string literal.
    for (const char* word : {"oauth-cancel", "upload-existing", "sync-cloud", "space", "chat",
                             "upload-selected", "select-all", "selection-clear", "clip", "session",
                             "screenshot"})
      table.add(word, [this, word] { heard.emplace_back(word); });
    // These verbs hand over everything after their colon unchecked, even an empty rest or a path
    // outside the library.
    for (const char* verb : {"oauth:", "view:", "link:", "unlink:", "cancel-upload:"})
      table.add_text(verb, [this, verb](const std::string& text) {
        heard.push_back(std::string(verb) + text);
      });
    // The path passes the table's library lookup before the handler sees it; a path the lookup
    // does not know is logged as refused.
    table.add_library_path("download:",
                           [this](const std::string& file) { heard.push_back("download " + file); });
    // The reader gets the table as well, so it can put the path through the same library lookup.
    // The handler runs only for a text that read_deletion could turn into a Deletion.
    table.add<Deletion>(
        "delete:", [this](std::string_view rest) { return read_deletion(rest, table); },
        [this](const Deletion& d) {
          heard.push_back(std::string("delete ") + words(d.mode).text + " " + d.file);
        });
    table.add<TrimRequest>(
        "trim:", [this](std::string_view rest) { return read_trim_request(rest, table); },
        [this](const TrimRequest& r) {
          heard.push_back("trim " + number(r.start) + " " + number(r.end) + " " + r.path);
        });
    // "clip:" with a length lives beside the whole word "clip"; the colon decides which of the two
    // runs.
    table.add<double>("clip:", read_clip_seconds,
                      [this](double seconds) { heard.push_back("clip " + number(seconds)); });
  }

  // Default stream formatting drops needless zeros and keeps six significant digits: 41.0 gives
  // "41", 12.5 stays "12.5", and a 35-digit length gives "1e+35".
  static std::string number(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
  }
  // What the text did: the handler's line, the last log line of a refusal, or "" for nothing.
  std::string outcome(const std::string& text) {
    heard.clear();
    // The count before the run tells a fresh refusal from lines that earlier texts left in the
    // log.
    const auto before = test::read_lines(paths().app_log).size();
    const bool matched = table.run(text);
    const auto log = test::read_lines(paths().app_log);
    if (!heard.empty()) return heard.back();
    // Cuts the log line's prefix up to the first "] ", so the tables can hold the bare message.
    if (log.size() > before) return log.back().substr(log.back().find("] ") + 2);
    // "?" marks a text that matched a verb but neither ran a handler nor logged anything; no table
    // expects it, so that case fails visibly.
    return matched ? "?" : "";
  }

  std::vector<std::string> heard;
  // rfind from position 0 is a prefix test. Returning nullopt is what makes the table refuse a
  // path.
  ActionTable table{[](const std::string& path) -> std::optional<std::string> {
    if (path.rfind("/v/", 0) == 0) return path;
    return std::nullopt;
  }};
};

TEST_F(Vocabulary, EachTextReachesItsVerbWithItsArgument) {
  // Fields are split at the first colons and the rest is the path, so "/v/Clipes/a:b.mp4" survives
  // whole. "delete::/v/a.mp4" has an empty mode and is refused as unknown, whereas "delete:/a.mp4"
  // lacks the second colon and is a format error. In the same way "trim:3:1:" has two good numbers
  // and an empty path, so it is refused by path.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"oauth:drive", "oauth:drive"},
      {"oauth:", "oauth:"},
      {"oauth:a:b", "oauth:a:b"},
      {"oauth-cancel", "oauth-cancel"},
      {"upload-existing", "upload-existing"},
      {"sync-cloud", "sync-cloud"},
      {"space", "space"},
      {"chat", "chat"},
      {"upload-selected", "upload-selected"},
      {"select-all", "select-all"},
      {"selection-clear", "selection-clear"},
      {"view:/v/a.mp4", "view:/v/a.mp4"},
      {"view:/elsewhere/a.mp4", "view:/elsewhere/a.mp4"},  // checked by the cloud's own action
      {"link:/v/a b.mp4", "link:/v/a b.mp4"},
      {"unlink:/v/a.mp4", "unlink:/v/a.mp4"},
      {"view:", "view:"},
      {"download:/v/x:y.mp4", "download /v/x:y.mp4"},
      {"download:/tmp/x.mp4", "control download refused: /tmp/x.mp4"},
      {"cancel-upload:/v/x:y.mp4", "cancel-upload:/v/x:y.mp4"},
      {"cancel-upload", ""},
      {"delete:both:/v/Clipes/a:b.mp4", "delete both /v/Clipes/a:b.mp4"},
      {"delete:local:/v/a.mp4", "delete local /v/a.mp4"},
      {"delete:remote:/a.mp4", "control delete refused: /a.mp4"},
      {"delete:bogus:/v/a.mp4", "control delete refused: unknown mode bogus"},
      {"delete::/v/a.mp4", "control delete refused: unknown mode "},
      {"delete:/a.mp4", "control delete error: esperado delete:{modo}:{caminho}"},
      {"delete:", "control delete error: esperado delete:{modo}:{caminho}"},
      {"trim:12.5:41:/v/a.mp4", "trim 12.5 41 /v/a.mp4"},
      {"trim:0:0.25:/v/x:y:z.mkv", "trim 0 0.25 /v/x:y:z.mkv"},
      {"trim:007.50:8:/v/a.mp4", "trim 7.5 8 /v/a.mp4"},
      {"trim:3:1:/v/a.mp4", "trim 3 1 /v/a.mp4"},  // ranges are checked by the cut
      {"trim:1:2:/tmp/x.mp4", "control trim refused: /tmp/x.mp4"},
      {"trim:1:2:rel.mp4", "control trim refused: rel.mp4"},
      {"trim:3:1:", "control trim refused: "},
      {"clip:30", "clip 30"},
      {"clip:2.5", "clip 2.5"},
      {"clip:0", "clip 0"},  // lengths are checked by the save
      {"clip:99999999999999999999999999999999999", "clip 1e+35"},
      {"clip", "clip"},
      {"session", "session"},
      {"screenshot", "screenshot"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(outcome(text), expected) << text;
}

TEST_F(Vocabulary, UnreadableNumbersAreLoggedAndRunNothing) {
  const std::string trim_error =
      "control trim error: esperado trim:{início}:{fim}:{caminho}, em segundos (como 12.5)";
  const std::string clip_error = "control clip error: esperado clip:{segundos}, como clip:30";
  // A number is digits, optionally a point and more digits. Signs, exponents, "inf", inner spaces,
  // a comma and a point without digits on both sides are all errors, as is a missing path field.
  for (const char* text : {"trim:12,5:41:/v/a.mp4", "trim:1:2", "trim:1::/a.mp4", "trim::2:/a.mp4",
                           "trim:-1:2:/a.mp4", "trim:+1:2:/a.mp4", "trim:1e3:2:/a.mp4",
                           "trim:inf:2:/a.mp4", "trim:1.:2:/a.mp4", "trim:.5:2:/a.mp4",
                           "trim:1 :2:/a.mp4", "trim:"})
    EXPECT_EQ(outcome(text), trim_error) << text;
  for (const char* text : {"clip:", "clip:30s", "clip:-5", "clip:3,5", "clip:nan"})
    EXPECT_EQ(outcome(text), clip_error) << text;
}

// Case, trailing characters, verbs only at the start, whole words used as prefixes, prefixes
// without their colon: none is a verb, and none is logged.
TEST_F(Vocabulary, NearMissesAreNoVerb) {
  for (const char* text : {"", "CLIP", "Clip", "clip ", " clip", "clipx", "clip\n", "cli",
                           "sessions", "space:", "xlink:/a", "my view:/a", "view", "oauth",
                           "oauth-cancel-now", "OAUTH:x", "delete", "--minimized"}) {
    // Taken per text, so the check below proves that this very text added no log line.
    const auto logged = test::read_lines(paths().app_log).size();
    EXPECT_FALSE(table.run(text)) << text;
    EXPECT_TRUE(heard.empty()) << text;
    EXPECT_EQ(test::read_lines(paths().app_log).size(), logged) << text;
  }
}

// "unlink:" must not count as "link:", nor "oauth-cancel" as "oauth:".
TEST_F(Vocabulary, VerbsDoNotShadowEachOther) {
  EXPECT_EQ(outcome("unlink:/a"), "unlink:/a");
  EXPECT_EQ(outcome("link:/a"), "link:/a");
  EXPECT_EQ(outcome("oauth-cancel"), "oauth-cancel");
}

// Users run pt_BR.UTF-8, whose decimal separator is a comma: the point still reads, the comma
// still does not.
TEST_F(Vocabulary, SecondsReadTheSameUnderTheUsersLocale) {
  test::PtBrLocale pt_br;
  // Without the locale the checks below would run under a point separator and prove nothing, so
  // the test fails here instead.
  ASSERT_TRUE(pt_br.ok()) << "pt_BR.UTF-8 is not generated on this machine";
  EXPECT_EQ(outcome("trim:1.25:30.5:/v/a.mp4"), "trim 1.25 30.5 /v/a.mp4");
  EXPECT_EQ(outcome("clip:12.5"), "clip 12.5");
  EXPECT_NE(outcome("clip:12,5").find("control clip error"), std::string::npos);
  EXPECT_NE(outcome("trim:1,25:30:/v/a.mp4").find("control trim error"), std::string::npos);
}

// The vocabulary as a test oracle, independent of the table.
const std::vector<std::string> EXACT = {
    "oauth-cancel", "upload-existing", "sync-cloud", "space",   "chat",      "upload-selected",
    "select-all",   "selection-clear", "clip",       "session", "screenshot"};
// Both lists must follow the verbs the fixture registers: a verb added only there makes the fuzz
// check fail as soon as a text hits it.
const std::vector<std::string> PREFIXES = {"oauth:",  "view:",   "link:", "unlink:",
                                           "download:", "delete:", "trim:", "clip:",
                                           "cancel-upload:"};

// A prefix counts even when the rest is unreadable, because run also reports true for a verb that
// was matched and then refused.
bool in_vocabulary(const std::string& text) {
  for (const auto& e : EXACT)
    if (text == e) return true;
  for (const auto& p : PREFIXES)
    if (text.compare(0, p.size(), p) == 0) return true;
  return false;
}

// Whatever the text, a verb runs (or is refused) only for vocabulary texts, and a length read
// is finite and not negative.
class VocabularyFuzz : public Vocabulary {
 protected:
  void check(const std::string& text) {
    heard.clear();
    // The assertion returns from check only, so the calling loops go on with their next text after
    // a failure. PrintToString keeps unprintable bytes readable in the message.
    ASSERT_EQ(table.run(text), in_vocabulary(text)) << testing::PrintToString(text);
    if (text.rfind("clip:", 0) == 0 && !heard.empty()) {
      // The handler's line is "clip " and the number, so five characters are skipped: "clip 30"
      // reads back as 30. The list is empty when the length was refused.
      const double seconds = std::stod(heard.back().substr(5));
      EXPECT_TRUE(std::isfinite(seconds) && seconds >= 0);
    }
  }
};

TEST_F(VocabularyFuzz, RandomBytes) {
  // The fixed seed repeats the same texts on each run, so a failure can be reproduced.
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> byte(0, 255), length(0, 64);
  for (int i = 0; i < 20000; ++i) {
    std::string text(static_cast<size_t>(length(rng)), '\0');
    // The range covers each byte value, including NUL and bytes that are not valid UTF-8. Such
    // texts seldom hit a verb, so this mainly tests the unmatched side.
    for (char& c : text) c = static_cast<char>(byte(rng));
    check(text);
  }
}

// One edit (replace, insert, delete a byte, flip the case) anywhere in a vocabulary word,
// followed by a random tail.
TEST_F(VocabularyFuzz, NearMisses) {
  std::mt19937 rng(7);
  std::vector<std::string> words = EXACT;
  words.insert(words.end(), PREFIXES.begin(), PREFIXES.end());
  // Besides letters it holds the separators, white space, the two bytes of "ç" and a byte that no
  // UTF-8 text contains.
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCXYZ:-/ \t\n\xc3\xa7\xff";
  // Both bounds are inclusive, hence the minus one.
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  for (const std::string& word : words) {
    // The position one past the end is included so that an insertion can also append; the other
    // edits test for it and leave the word whole there.
    for (size_t at = 0; at <= word.size(); ++at) {
      for (int round = 0; round < 8; ++round) {
        std::string text = word;
        // Eight rounds give each of the four edits two turns. The replacing and inserting ones
        // draw a new character each time.
        switch (round % 4) {
          case 0:
            if (at < text.size()) text[at] = alphabet[pick(rng)];
            break;
          case 1:
            text.insert(at, 1, alphabet[pick(rng)]);
            break;
          case 2:
            if (at < text.size()) text.erase(at, 1);
            break;
          case 3:
            // A hyphen or colon has no upper case, so the word can come out unchanged; the word
            // list then still expects a match.
            if (at < text.size()) text[at] = static_cast<char>(std::toupper(text[at]));
            break;
        }
        // Some tails complete a command: "30" makes "clip:" readable and "1.5:30:/a:b.mp4" gives
        // "trim:" its numbers, so handlers and refusals are reached as well.
        const std::string tails[] = {"", ":", "x:y", "/a:b.mp4", "1.5:30:/a:b.mp4", "30"};
        for (const auto& tail : tails) check(text + tail);
      }
    }
  }
}

}  // namespace
}  // namespace rewindo

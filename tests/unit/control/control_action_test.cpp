/*
 * Pins down how parse_action turns a command text into a kind, its fields and an error. A table
 * gives exact results for chosen texts, and smaller cases cover the decimal comma and prefixes
 * that contain one another. The fuzz tests have no expected result for their generated texts, so
 * check_consistent compares the kind with in_vocabulary and the fields with the text itself. The
 * word lists repeat the parser's vocabulary on purpose, so a new command has to be added in both
 * places.
 */
#include "control/control_action.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "support/locale_guard.h"

namespace rewindo {
namespace {

using K = ActionKind;

// Fields left out of a row stay empty or zero and are still compared, so a row also states what
// the parser must leave unset. The error flag says only whether there is a message, not what it
// says.
struct Case {
  std::string text;
  ActionKind kind;
  std::string provider = "";
  std::string path = "";
  std::string mode = "";
  bool error = false;
  double start = 0, end = 0, seconds = 0;
};

TEST(ParseAction, Vocabulary) {
  // Only the leading separators split a text, so paths may hold colons: "trim:0:0.25:/v/x:y:z.mkv"
  // gives 0, 0.25 and "/v/x:y:z.mkv". A known prefix with a malformed rest keeps its kind and sets
  // an error, while a text outside the vocabulary gives Nothing without one. An empty path or an
  // unknown delete mode is no error at this stage.
  const std::vector<Case> cases = {
      {"oauth:drive", K::OAuth, "drive"},
      {"oauth:", K::OAuth, ""},
      {"oauth:a:b", K::OAuth, "a:b"},
      {"oauth-cancel", K::OAuthCancel},
      {"upload-existing", K::UploadExisting},
      {"sync-cloud", K::SyncCloud},
      {"space", K::Space},
      {"chat", K::Chat},
      {"upload-selected", K::UploadSelected},
      {"select-all", K::SelectAll},
      {"selection-clear", K::SelectionClear},
      {"view:/v/a.mp4", K::View, "", "/v/a.mp4"},
      {"link:/v/a b.mp4", K::Link, "", "/v/a b.mp4"},
      {"unlink:/v/a.mp4", K::Unlink, "", "/v/a.mp4"},
      {"download:/v/x:y.mp4", K::Download, "", "/v/x:y.mp4"},
      {"cancel-upload:/v/x:y.mp4", K::CancelUpload, "", "/v/x:y.mp4"},
      {"cancel-upload", K::Nothing},
      {"view:", K::View, "", ""},
      {"delete:both:/home/u/Videos/Rewindo/Clipes/a:b.mp4", K::Delete, "",
       "/home/u/Videos/Rewindo/Clipes/a:b.mp4", "both"},
      {"delete:local:/a.mp4", K::Delete, "", "/a.mp4", "local"},
      {"delete:bogus:", K::Delete, "", "", "bogus"},
      {"delete::/a.mp4", K::Delete, "", "/a.mp4", ""},
      {"delete:/a.mp4", K::Delete, "", "", "", true},
      {"delete:", K::Delete, "", "", "", true},
      {"trim:12.5:41:/v/a.mp4", K::Trim, "", "/v/a.mp4", "", false, 12.5, 41},
      {"trim:0:0.25:/v/x:y:z.mkv", K::Trim, "", "/v/x:y:z.mkv", "", false, 0, 0.25},
      {"trim:007.50:8:rel.mp4", K::Trim, "", "rel.mp4", "", false, 7.5, 8},
      {"trim:3:1:", K::Trim, "", "", "", false, 3, 1},  // ranges are checked by the cut
      {"trim:12,5:41:/v/a.mp4", K::Trim, "", "", "", true},
      {"trim:1:2", K::Trim, "", "", "", true},
      {"trim:1::/a.mp4", K::Trim, "", "", "", true},
      {"trim::2:/a.mp4", K::Trim, "", "", "", true},
      {"trim:-1:2:/a.mp4", K::Trim, "", "", "", true},
      {"trim:+1:2:/a.mp4", K::Trim, "", "", "", true},
      {"trim:1e3:2:/a.mp4", K::Trim, "", "", "", true},
      {"trim:inf:2:/a.mp4", K::Trim, "", "", "", true},
      {"trim:1.:2:/a.mp4", K::Trim, "", "", "", true},
      {"trim:.5:2:/a.mp4", K::Trim, "", "", "", true},
      {"trim:1 :2:/a.mp4", K::Trim, "", "", "", true},
      {"trim:", K::Trim, "", "", "", true},
      {"clip:30", K::ClipLength, "", "", "", false, 0, 0, 30},
      {"clip:2.5", K::ClipLength, "", "", "", false, 0, 0, 2.5},
      {"clip:0", K::ClipLength, "", "", "", false, 0, 0, 0},
      {"clip:", K::ClipLength, "", "", "", true},
      {"clip:30s", K::ClipLength, "", "", "", true},
      {"clip:-5", K::ClipLength, "", "", "", true},
      {"clip:3,5", K::ClipLength, "", "", "", true},
      {"clip:nan", K::ClipLength, "", "", "", true},
      {"clip:99999999999999999999999999999999999", K::ClipLength, "", "", "", false, 0, 0, 1e35},
      {"clip", K::Clip},
      {"session", K::Session},
      {"screenshot", K::Screenshot},
      // Near misses: case, trailing characters, prefixes only at the start, exact words used
      // as prefixes, prefixes without their colon.
      {"", K::Nothing},
      {"CLIP", K::Nothing},
      {"Clip", K::Nothing},
      {"clip ", K::Nothing},
      {" clip", K::Nothing},
      {"clipx", K::Nothing},
      {"clip\n", K::Nothing},
      {"cli", K::Nothing},
      {"sessions", K::Nothing},
      {"space:", K::Nothing},
      {"xlink:/a", K::Nothing},
      {"my view:/a", K::Nothing},
      {"view", K::Nothing},
      {"oauth", K::Nothing},
      {"oauth-cancel-now", K::Nothing},
      {"OAUTH:x", K::Nothing},
      {"delete", K::Nothing},
      {"--minimized", K::Nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ControlAction a = parse_action(c.text);
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.provider, c.provider);
    EXPECT_EQ(a.path, c.path);
    EXPECT_EQ(a.mode, c.mode);
    EXPECT_EQ(!a.error.empty(), c.error);
    // Compared without a tolerance: the fractions in the table are halves and quarters, exact in
    // binary, and the long run of nines must round to the same double as 1e35.
    EXPECT_EQ(a.start, c.start);
    EXPECT_EQ(a.end, c.end);
    EXPECT_EQ(a.seconds, c.seconds);
  }
}

// Users run pt_BR.UTF-8, whose decimal separator is a comma: the point still reads, the comma
// still does not.
TEST(ParseAction, SecondsReadTheSameUnderTheUsersLocale) {
  test::PtBrLocale pt_br;
  // Under a locale with a decimal point the checks below would prove nothing, so a missing pt_BR
  // fails the test.
  ASSERT_TRUE(pt_br.ok()) << "pt_BR.UTF-8 is not generated on this machine";
  const ControlAction trim = parse_action("trim:1.25:30.5:/v/a.mp4");
  EXPECT_TRUE(trim.error.empty());
  EXPECT_EQ(trim.start, 1.25);
  EXPECT_EQ(trim.end, 30.5);
  EXPECT_EQ(parse_action("clip:12.5").seconds, 12.5);
  EXPECT_FALSE(parse_action("clip:12,5").error.empty());
  EXPECT_FALSE(parse_action("trim:1,25:30:/v/a.mp4").error.empty());
}

// "unlink:" must not count as "link:", nor "oauth-cancel" as "oauth:".
TEST(ParseAction, PrefixesDoNotShadowEachOther) {
  EXPECT_EQ(parse_action("unlink:/a").kind, K::Unlink);
  EXPECT_EQ(parse_action("link:/a").kind, K::Link);
  EXPECT_EQ(parse_action("oauth-cancel").kind, K::OAuthCancel);
}

// The vocabulary as a test oracle, independent of the parser's table.
const std::vector<std::string> EXACT = {
    "oauth-cancel", "upload-existing", "sync-cloud", "space",   "chat",      "upload-selected",
    "select-all",   "selection-clear", "clip",       "session", "screenshot"};
// Each prefix includes its colon, so a bare "view" is in neither list, while "clip" and "clip:"
// are two separate commands.
const std::vector<std::string> PREFIXES = {
    "oauth:", "view:", "link:", "unlink:", "download:", "delete:", "trim:", "clip:"};

bool in_vocabulary(const std::string& text) {
  for (const auto& e : EXACT)
    if (text == e) return true;
  // compare() clamps the length to the text, so a text shorter than the prefix is simply unequal.
  for (const auto& p : PREFIXES)
    if (text.compare(0, p.size(), p) == 0) return true;
  return false;
}

// Whatever the text, the result is consistent with it: an action only for vocabulary texts,
// and the fields are exact slices of the text.
void check_consistent(const std::string& text) {
  const ControlAction a = parse_action(text);
  // A failed ASSERT leaves only this function; the fuzz loops go on with their next text.
  ASSERT_EQ(a.kind != K::Nothing, in_vocabulary(text)) << testing::PrintToString(text);
  switch (a.kind) {
    case K::OAuth:
      EXPECT_EQ("oauth:" + a.provider, text);
      break;
    case K::Delete:
      // An error means that no colon follows the seven characters of "delete:", so mode and path
      // cannot be told apart.
      if (a.error.empty())
        EXPECT_EQ("delete:" + a.mode + ":" + a.path, text);
      else
        EXPECT_EQ(text.find(':', 7), std::string::npos);
      // Joining the fields again would also accept a split at a later colon. This rules it out:
      // "delete:both:/v/a:b.mp4" must not give the mode "both:/v/a".
      EXPECT_EQ(a.mode.find(':'), std::string::npos);
      break;
    case K::View:
    case K::Link:
    case K::Unlink:
    case K::Download:
      EXPECT_EQ(text.substr(text.find(':') + 1), a.path);
      break;
    case K::Trim:
      // The path is everything after the second colon; the numbers are finite and not negative.
      if (a.error.empty()) {
        // Searching from 5 skips "trim:". In "trim:1.5:30:/a:b.mp4" the inner find gives 8 and the
        // outer 11, so the path starts at 12.
        const size_t second = text.find(':', text.find(':', 5) + 1);
        EXPECT_EQ(text.substr(second + 1), a.path);
        // The order of start and end is not checked, since the parser accepts "trim:3:1:".
        EXPECT_TRUE(std::isfinite(a.start) && a.start >= 0 && std::isfinite(a.end) && a.end >= 0);
      } else {
        EXPECT_TRUE(a.path.empty());
      }
      break;
    case K::ClipLength:
      EXPECT_TRUE(a.path.empty());
      EXPECT_TRUE(std::isfinite(a.seconds) && a.seconds >= 0);
      // The number must be digits with at most one point, and that point inside: "clip:2.5"
      // passes, while "clip:", "clip:.5", "clip:1." and "clip:1.2.3" are errors. Counting points
      // over the whole text works because the prefix has none.
      EXPECT_EQ(a.error.empty(), text.size() > 5 && text.find_first_not_of("0123456789.", 5) ==
                                                       std::string::npos &&
                                     text[5] != '.' && text.back() != '.' &&
                                     std::count(text.begin(), text.end(), '.') <= 1);
      break;
    default:
      EXPECT_TRUE(a.provider.empty() && a.path.empty() && a.mode.empty());
  }
}

TEST(ParseAction, FuzzRandomBytes) {
  // The fixed seed repeats the same texts on each run, so a failure can be reproduced. They
  // include zero bytes and invalid UTF-8.
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> byte(0, 255), length(0, 64);
  for (int i = 0; i < 20000; ++i) {
    std::string text(static_cast<size_t>(length(rng)), '\0');
    for (char& c : text) c = static_cast<char>(byte(rng));
    check_consistent(text);
  }
}

// One edit (replace, insert, delete a byte, flip the case) anywhere in a vocabulary word,
// followed by a random tail.
TEST(ParseAction, FuzzNearMisses) {
  std::mt19937 rng(7);
  std::vector<std::string> words = EXACT;
  words.insert(words.end(), PREFIXES.begin(), PREFIXES.end());
  // Bytes are picked one at a time, so the two halves of the UTF-8 letter at the end can land
  // alone and make invalid text.
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCXYZ:-/ \t\n\xc3\xa7\xff";
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  for (const std::string& word : words) {
    // Runs one past the last character so that an insertion can also append; the other edits leave
    // the word whole there.
    for (size_t at = 0; at <= word.size(); ++at) {
      // Eight rounds give each of the four edits two turns, which matters for the two that draw a
      // random byte.
      for (int round = 0; round < 8; ++round) {
        std::string text = word;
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
            // The words are plain ASCII, so toupper gets no negative value. It leaves '-' and ':'
            // as they are, and the word then stays valid.
            if (at < text.size()) text[at] = static_cast<char>(std::toupper(text[at]));
            break;
        }
        const std::string tails[] = {"", ":", "x:y", "/a:b.mp4", "1.5:30:/a:b.mp4", "30"};
        // The tails can complete a command as well as spoil it: "clip" with a colon inserted at
        // the end and the tail "30" becomes "clip:30".
        for (const auto& tail : tails) check_consistent(text + tail);
      }
    }
  }
}

}  // namespace
}  // namespace rewindo

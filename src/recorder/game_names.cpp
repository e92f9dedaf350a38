/*
 * Builds a file-name tag from an application's name and adds it to a saved file's name. game_tag
 * cleans the text one UTF-8 character at a time, then rename_after_game tries numbered names until
 * the kernel accepts one. When no tag remains or the rename fails, the caller gets the old path
 * back, which still names the file.
 */
#include "recorder/game_names.h"

#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <wctype.h>

#include <cerrno>
#include <system_error>

#include "core/log.h"
#include "core/text.h"

namespace rewindo {

namespace {

// Letters and digits of every script, the same whatever locale the user runs.
bool is_letter_or_digit(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  // Created once and kept for the process; if it cannot be created, only ASCII letters and digits
  // count.
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return unicode && iswalnum_l(static_cast<wint_t>(c), unicode);
}

// The length of the UTF-8 sequence that starts with `lead` (valid input).
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

char32_t decode(std::string_view sequence) {
  const auto lead = static_cast<unsigned char>(sequence[0]);
  if (sequence.size() == 1) return lead;
  // The mask strips the lead byte's length bits: for C3 A9 it is 1F, leaving 3, and the next
  // byte's six bits make E9.
  char32_t c = lead & (0x7F >> sequence.size());
  for (size_t i = 1; i < sequence.size(); ++i)
    c = c << 6 | (static_cast<unsigned char>(sequence[i]) & 0x3F);
  return c;
}

// Moves `from` to `to` unless `to` exists (renameat2 with RENAME_NOREPLACE): EEXIST when taken.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0
                                                                                          : errno;
}

}  // namespace

std::string game_tag(std::string_view app) {
  const std::string text = utf8_sanitize(app);
  std::string tag;
  size_t characters = 0;
  // The limit counts kept characters, not bytes, so a multi-byte letter is never split.
  for (size_t at = 0; at < text.size() && characters < GAME_TAG_MAX;) {
    const std::string_view sequence =
        std::string_view(text).substr(at, sequence_length(static_cast<unsigned char>(text[at])));
    at += sequence.size();
    const char32_t c = decode(sequence);
    if (c == ' ') {
      tag += '_';
    } else if (c == '-' || c == '_' || is_letter_or_digit(c)) {
      tag += sequence;
    } else {
      // Dropped characters do not use up the limit: "Half-Life 2: Deathmatch" becomes
      // "Half-Life_2_Deathmatch".
      continue;
    }
    ++characters;
  }
  // Separators alone at either end say nothing ("🎮 Game" is "Game").
  const size_t first = tag.find_first_not_of("_-");
  if (first == std::string::npos) return "";
  return tag.substr(first, tag.find_last_not_of("_-") - first + 1);
}

std::filesystem::path rename_after_game(const std::filesystem::path& file, std::string_view app) {
  const std::string tag = game_tag(app);
  if (tag.empty()) return file;
  const std::string stem = file.stem().string() + "_" + tag;
  const std::string ext = file.extension().string();
  // Clip.mp4 with the tag Game tries Clip_Game.mp4, then Clip_Game_2.mp4. The existence check and
  // the move are one kernel step, so two renames at once cannot overwrite each other.
  for (int n = 1;; ++n) {
    const auto target =
        file.parent_path() / (n == 1 ? stem + ext : stem + "_" + std::to_string(n) + ext);
    const int error = rename_no_replace(file, target);
    if (error == 0) return target;
    // Only a taken name is worth another number; other errors, such as a name too long, would
    // repeat forever.
    if (error != EEXIST) {
      log("rename " + file.string() + " after the game: " +
          std::error_code(error, std::generic_category()).message());
      return file;
    }
  }
}

}  // namespace rewindo

/*
 * Turns an action text into a tagged result by walking a fixed table of words, taking the first
 * match and cutting the remainder into the fields which that kind uses. The splitters write either
 * their fields or an error text, not both. The kind is set before they run, so a malformed
 * argument still tells which action was meant.
 */
#include "control/control_action.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "core/text.h"

namespace rewindo {

namespace {

// With `prefix` set, `text` only has to open the input and what follows is the argument; otherwise
// the whole input must equal it, so "clip:30" does not match "clip".
struct Word {
  std::string_view text;
  ActionKind kind;
  bool prefix;
};

// Tested in this order; the first match decides.
constexpr Word VOCABULARY[] = {
    {"oauth:", ActionKind::OAuth, true},
    {"oauth-cancel", ActionKind::OAuthCancel, false},
    {"upload-existing", ActionKind::UploadExisting, false},
    {"sync-cloud", ActionKind::SyncCloud, false},
    {"space", ActionKind::Space, false},
    {"chat", ActionKind::Chat, false},
    {"upload-selected", ActionKind::UploadSelected, false},
    {"select-all", ActionKind::SelectAll, false},
    {"selection-clear", ActionKind::SelectionClear, false},
    {"view:", ActionKind::View, true},
    {"link:", ActionKind::Link, true},
    {"unlink:", ActionKind::Unlink, true},
    {"download:", ActionKind::Download, true},
    {"delete:", ActionKind::Delete, true},
    {"cancel-upload:", ActionKind::CancelUpload, true},
    {"trim:", ActionKind::Trim, true},
    {"clip:", ActionKind::ClipLength, true},
    {"clip", ActionKind::Clip, false},
    {"session", ActionKind::Session, false},
    {"screenshot", ActionKind::Screenshot, false},
};

bool matches(const Word& word, std::string_view text) {
  return word.prefix ? starts_with(text, word.text) : text == word.text;
}

// "{mode}:{path}", split at its first colon.
void split_delete(std::string_view rest, ControlAction& action) {
  // For "x:/a:b" the mode is "x" and the path "/a:b"; either part may come out empty without an
  // error.
  const size_t colon = rest.find(':');
  if (colon == std::string_view::npos) {
    action.error = "esperado delete:{modo}:{caminho}";
    return;
  }
  action.mode = rest.substr(0, colon);
  action.path = rest.substr(colon + 1);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits, optionally a point and more digits ("30", "12.5"): no sign, exponent or comma, so
// that the text reads the same in every locale and never as infinity.
std::optional<double> read_seconds(std::string_view text) {
  // Without a point the whole text is the integer part and "0" stands for the fraction, so "30"
  // passes, while "30." and ".5" fail on an empty part.
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view("0") : text.substr(point + 1);
  const auto digits = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
  };
  if (!digits(whole) || !digits(fraction)) return std::nullopt;
  double value = 0;
  // Digits that passed the check can still exceed a double's range, for instance several hundred
  // of them; that gives nullopt too.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                         std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "{start}:{end}:{path}": the two numbers hold no colon, so the path keeps all of its own.
void split_trim(std::string_view rest, ControlAction& action) {
  const size_t first = rest.find(':');
  // A missing first colon must leave `second` at npos as well: npos + 1 wraps to 0 and would
  // search from the start.
  const size_t second = first == std::string_view::npos ? first : rest.find(':', first + 1);
  const std::optional<double> start =
      second == std::string_view::npos ? std::nullopt : read_seconds(rest.substr(0, first));
  // In "1.5:4:/v/a:b" the colons are at 3 and 5, so this reads one character, "4", and the path
  // becomes "/v/a:b".
  const std::optional<double> end =
      start ? read_seconds(rest.substr(first + 1, second - first - 1)) : std::nullopt;
  // `end` is set only when both colons and both numbers were found, so this one test covers each
  // failure and allows the dereferences below.
  if (!end) {
    action.error = "esperado trim:{início}:{fim}:{caminho}, em segundos (como 12.5)";
    return;
  }
  action.start = *start;
  action.end = *end;
  action.path = rest.substr(second + 1);
}

void read_clip_length(std::string_view rest, ControlAction& action) {
  const std::optional<double> seconds = read_seconds(rest);
  if (seconds)
    action.seconds = *seconds;
  else
    action.error = "esperado clip:{segundos}, como clip:30";
}

}  // namespace

ControlAction parse_action(std::string_view text) {
  ControlAction action;
  for (const Word& word : VOCABULARY) {
    if (!matches(word, text)) continue;
    action.kind = word.kind;
    // Empty for the whole words, and for a bare prefix: "view:" gives View with an empty path and
    // no error.
    const std::string_view rest = text.substr(word.text.size());
    switch (word.kind) {
      case ActionKind::OAuth:
        action.provider = rest;
        break;
      case ActionKind::View:
      case ActionKind::Link:
      case ActionKind::Unlink:
      case ActionKind::Download:
      case ActionKind::CancelUpload:
        action.path = rest;
        break;
      case ActionKind::Delete:
        split_delete(rest, action);
        break;
      case ActionKind::Trim:
        split_trim(rest, action);
        break;
      case ActionKind::ClipLength:
        read_clip_length(rest, action);
        break;
      // Kinds without an argument need nothing more; a new prefix kind needs its own case, or its
      // argument is dropped.
      default:
        break;
    }
    return action;
  }
  return action;
}

}  // namespace rewindo

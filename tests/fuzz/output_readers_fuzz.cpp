// The small readers of other programs' output, with any output; the first byte picks the reader:
//   0 rclone's JSON (and the space line made of an "about" answer)   1 the Drive file id
//   2 the link that "rclone link" printed    3 ffprobe's duration    4 xdpyinfo's dimensions
//   5 xrandr's extent    6 the remote control's address line and HTTP answer
//   7 a statistics line of a copy and the tile's progress text
//   8 ffprobe's key frames (packet lines and the container's duration) and the snap to them
//   9 a frame that ffmpeg piped out as a PPM picture (the trim dialog's preview)
// Each asserts what its callers rely on.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/catalogue.h"
#include "cloud/item_actions.h"
#include "cloud/rclone.h"
#include "cloud/rclone_rc.h"
#include "cloud/upload_progress.h"
#include "core/text.h"
#include "fuzz/fuzz_check.h"
#include "library/thumbs.h"
#include "media/duration.h"
#include "media/frame.h"
#include "media/key_frames.h"
#include "recorder/screen.h"

namespace {

using namespace rewindo;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

// Poses as a run that started and exited with 0, so only the text decides what rclone_json
// returns.
std::optional<Json> rclone_answer(const std::string& out) {
  ProcessResult r;
  r.started = true;
  r.exit_code = 0;
  r.out = out;
  return rclone_json(r, Json::object());
}

void json(const std::string& out) {
  const auto parsed = rclone_answer(out);
  FUZZ_CHECK(!parsed || !parsed->is_discarded());
  // Blank output counts as an answer although the parser rejects it; otherwise there is an answer
  // exactly when the text parses, so "{" must give none.
  FUZZ_CHECK(parsed.has_value() ==
             (is_blank(out) || !Json::parse(out, nullptr, false).is_discarded()));
  // The line must also come out when there is no answer, and it names the remote without its
  // folder.
  const std::string line = space_line("dest:R", parsed);
  FUZZ_CHECK(line.starts_with("dest: "));
}

void drive_id(const std::string& out) {
  const auto listing = rclone_answer(out);
  if (!listing) return;
  const auto id = first_listed_id(*listing);
  if (!id) return;
  // Indexing the listing relies on the id having been found: a const Json does not create a
  // missing element or key.
  FUZZ_CHECK(!id->empty() && (*listing)[0]["ID"] == *id);
  // With these characters alone the id fits into the address without escaping.
  FUZZ_CHECK(id->find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                   "0123456789-_") == std::string::npos);
  FUZZ_CHECK(drive_view_url(*id).ends_with("/file/d/" + *id + "/view"));
}

void link(const std::string& out) {
  const auto found = link_from_output(out);
  FUZZ_CHECK(found.has_value() == !is_blank(out));
  if (!found) return;
  FUZZ_CHECK(!found->empty() && *found == trim(*found) && !contains(*found, "\n"));
  // Searches from the end because the same text may occur earlier. Only blanks may follow it, so
  // for "note\n abc \n" the answer "abc" passes and "note" does not.
  const size_t at = out.rfind(*found);
  FUZZ_CHECK(at != std::string::npos && is_blank(std::string_view(out).substr(at + found->size())));
}

// "" or m:ss or h:mm:ss, digits only.
bool duration_form(const std::string& text) {
  if (text.empty()) return true;
  size_t colons = 0, since_colon = 0;
  for (char c : text) {
    if (c == ':') {
      // The first group may have any number of digits but at least one; a group between two colons
      // needs exactly two. "100:00" passes, "1:2:03" fails at its second colon.
      if (since_colon == 0 || (colons > 0 && since_colon != 2)) return false;
      ++colons;
      since_colon = 0;
    } else if (c >= '0' && c <= '9') {
      ++since_colon;
    } else {
      return false;
    }
  }
  // The last group has no colon after it, so its two digits are checked here; "45" fails for
  // having no colon.
  return (colons == 1 || colons == 2) && since_colon == 2;
}

void duration(const std::string& out) {
  const std::optional<double> seconds = parse_duration(out);
  FUZZ_CHECK(!seconds || (std::isfinite(*seconds) && *seconds >= 0));
  // The missing duration is formatted too, which is why the form admits an empty text.
  FUZZ_CHECK(duration_form(duration_text(seconds)));
}

void dimensions(const std::string& out) {
  const auto size = xdpyinfo_dimensions(out);
  if (!size) return;
  FUZZ_CHECK(contains(out, "dimensions:") && size->first >= 0 && size->second >= 0);
  // Writes the size back as a plain line and reads it again: a number the reader had cut short or
  // wrapped to a negative would not survive both checks.
  const std::string again =
      "dimensions:    " + std::to_string(size->first) + "x" + std::to_string(size->second);
  FUZZ_CHECK(xdpyinfo_dimensions(again) == size);
}

void extent(const std::string& out) {
  const auto [width, height] = xrandr_extent(out);
  FUZZ_CHECK(width >= 0 && height >= 0);
  // "disconnected" holds the word too, so this only demands 0x0 from output that mentions neither.
  FUZZ_CHECK(contains(out, "connected") || (width == 0 && height == 0));
}

void remote_control(const std::string& out) {
  if (const auto port = rc_port(out)) {
    FUZZ_CHECK(*port >= 1 && *port <= 65535);
    // The slash after the port makes sure the whole number was read: 557 taken from ":5572/" would
    // fail.
    FUZZ_CHECK(contains(out, "http://127.0.0.1:" + std::to_string(*port) + "/"));
  }
  if (const auto answer = http_answer(out)) {
    FUZZ_CHECK(answer->status >= 100 && answer->status <= 999);
    // The body has to be the untouched tail of the answer, with nothing dropped from its end.
    FUZZ_CHECK(out.starts_with("HTTP/1.") && out.ends_with(answer->body));
  }
}

void stats(const std::string& out) {
  const auto s = parse_rclone_stats(out);
  if (!s) return;
  FUZZ_CHECK(s->bytes >= 0 && s->total >= 0 && s->speed >= 0 && (!s->eta || *s->eta >= 0));
  // The checks above allow a total of 0 or more bytes than the total, and the percentage must stay
  // in range even then.
  const int percent = percent_of(*s);
  FUZZ_CHECK(percent >= 0 && percent <= 100);
  const std::string text = progress_text(*s);
  FUZZ_CHECK(text.starts_with(std::to_string(percent) + "% • ") && text.ends_with("B/s"));
  FUZZ_CHECK(!contains(text, "."));  // a decimal comma in every locale
}

void key_frames(const std::string& out) {
  const KeyFrames k = parse_key_frames(out);
  FUZZ_CHECK(std::is_sorted(k.times.begin(), k.times.end()));
  // Each time must be backed by a 'K' in the output, so the reader cannot make up key frames.
  FUZZ_CHECK(k.times.size() <= static_cast<size_t>(std::count(out.begin(), out.end(), 'K')));
  FUZZ_CHECK(std::isfinite(k.end) && k.end >= 0);
  for (const double t : k.times) FUZZ_CHECK(std::isfinite(t) && t >= 0 && t <= k.end);
  FUZZ_CHECK(k.frame >= 0 && k.frame <= 1 && k.reorder >= 0 && std::isfinite(k.reorder));
  FUZZ_CHECK(std::isfinite(k.lead) && k.lead >= 0);
  // Asks for the start, the middle and a point past the end; with an end of 4 s that is 0, 2 and
  // 5.
  for (const double asked : {0.0, k.end / 2, k.end + 1}) {
    const std::optional<double> snapped = snap_to_key_frame(k, asked);
    FUZZ_CHECK(snapped.has_value() == !k.times.empty());
    // A snap may go later than asked by no more than the slack, except to the first key frame, the
    // only choice when the asked time lies before it.
    if (snapped)
      FUZZ_CHECK(*snapped == k.times.front() || *snapped <= asked + k.snap_slack());
  }
}

void ppm_frame(const std::string& out) {
  const std::optional<Picture> p = parse_ppm(out);
  if (!p) return;
  // Rows are packed at three bytes a pixel without padding: a 2x2 picture has a stride of 6 and 12
  // bytes of pixels.
  FUZZ_CHECK(p->width > 0 && p->height > 0 && !p->alpha && p->stride == p->width * 3);
  FUZZ_CHECK(p->pixels.size() == static_cast<size_t>(p->stride) * static_cast<size_t>(p->height));
  // Strictly smaller, because the header takes up part of the output as well.
  FUZZ_CHECK(p->pixels.size() < out.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without a first byte there is no reader to pick, and size - 1 would wrap around to a huge
  // length.
  if (size == 0) return 0;
  const std::string out(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The order is the numbering in the list at the top, and saved inputs depend on it: a first byte
  // of 13 picks 13 % 10 = 3, duration. Moving or adding a reader changes what such inputs run.
  constexpr void (*READERS[])(const std::string&) = {
      json, drive_id, link, duration, dimensions, extent, remote_control, stats, key_frames,
      ppm_frame};
  READERS[data[0] % std::size(READERS)](out);
  return 0;
}

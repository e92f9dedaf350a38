/*
 * Builds rclone command lines as argument vectors with time-outs, runs them, and reduces their
 * output to JSON, a yes/no answer or a short error text. The builders start from `call` and chain
 * `arg` for fixed words and `operand` for values from outside, which can mark the call as refused.
 * `run_call` checks that mark and applies the time-out just before the process starts, so a caller
 * that takes `argv` out and spawns it itself gets neither. An upload adds a log file and a line
 * callback, and may go through a staged name that a second call then moves into place.
 */
#include "cloud/rclone.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/paths.h"
#include "core/text.h"

namespace rewindo {

using std::chrono::seconds;

namespace {

// Counted in UTF-8 characters, not bytes, so the text kept may be longer than 200 bytes.
constexpr size_t ERROR_CHARS = 200;

RcloneCall call(seconds timeout) {
  RcloneCall c;
  c.timeout = timeout;
  c.argv.push_back("rclone");
  return c;
}

// The last `n` characters of a UTF-8 text.
std::string last_chars(const std::string& s, size_t n) {
  // Walks back from the end and counts only bytes that begin a character; continuation bytes
  // (10xxxxxx) are stepped over, so the cut never splits one. With "año" and n = 2, "o" counts
  // one, the second byte of "ñ" none and its first byte one, which gives "ño".
  size_t start = s.size(), count = 0;
  while (start > 0 && count < n) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) ++count;
  }
  return s.substr(start);
}

// The whole text to the descriptor; a failed write drops the rest.
void write_all(int fd, std::string_view text) {
  // write() may take only part of the text, so the part written is dropped and the rest tried
  // again. A signal that interrupts it is not a failure; a result of 0 ends the loop, which could
  // otherwise spin forever.
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

RcloneCall& RcloneCall::arg(std::string a) {
  argv.push_back(std::move(a));
  return *this;
}

RcloneCall& RcloneCall::operand(std::string o) {
  // Only the first bad operand is kept as the reason. The value is still added to `argv`, so
  // `refused` is the one sign that the call must not run.
  if (!o.empty() && o.front() == '-' && refused.empty()) refused = "argumento inválido: " + o;
  argv.push_back(std::move(o));
  return *this;
}

std::string remote_folder(const std::string& remote) {
  std::string r = trim(remote);
  while (!r.empty() && r.back() == '/') r.pop_back();
  return r;
}

std::string remote_name(const std::string& remote) {
  const std::string r = trim(remote);
  // Without a colon find() gives npos, and substr then keeps the whole text.
  return r.substr(0, r.find(':'));
}

std::string remote_root(const std::string& remote) { return remote_name(remote) + ":"; }

std::string cloud_path(const std::string& remote, const std::string& file) {
  // The slash is added after a bare remote too: "gdrive:" and "/v/a.mp4" give "gdrive:/a.mp4".
  return remote_folder(remote) + "/" + base_name(file);
}

std::string staged_cloud_path(const std::string& cloud) { return cloud + ".part"; }

RcloneCall rclone_upload_call(const std::string& file, const std::string& cloud,
                              long long bwlimit_kbps) {
  // `copyto` takes the exact target name, which a staged copy needs because its name differs from
  // the local file's. The statistics are raised to NOTICE because rclone's default log level hides
  // the INFO level they normally have; without that, `on_stats` would get nothing.
  RcloneCall c = call(seconds(3600))
                     .arg("copyto")
                     .arg("--no-traverse")
                     .arg("--transfers")
                     .arg("1")
                     .arg("--stats")
                     .arg("1s")
                     .arg("--use-json-log")
                     .arg("--stats-log-level")
                     .arg("NOTICE");
  // 500 becomes "500k". Zero or a negative value leaves the option out.
  if (bwlimit_kbps > 0) c.arg("--bwlimit").arg(std::to_string(bwlimit_kbps) + "k");
  return c.operand(path_argument(file)).operand(cloud);
}

RcloneCall rclone_move_call(const std::string& from, const std::string& to) {
  return call(seconds(600)).arg("moveto").operand(from).operand(to);
}

RcloneCall rclone_features_call(const std::string& remote) {
  return call(seconds(60)).arg("backend").arg("features").operand(remote_root(remote));
}

RcloneCall rclone_list_call(const std::string& remote) {
  return call(seconds(180)).arg("lsjson").operand(remote_folder(remote)).arg("--files-only");
}

RcloneCall rclone_space_call(const std::string& remote) {
  return call(seconds(60)).arg("about").operand(remote_root(remote)).arg("--json");
}

RcloneCall rclone_reach_call(const std::string& remote) {
  return call(seconds(45)).arg("lsd").operand(remote_root(remote));
}

RcloneCall rclone_file_id_call(const std::string& cloud) {
  return call(seconds(60)).arg("lsjson").operand(cloud);
}

RcloneCall rclone_stat_call(const std::string& cloud, const std::string& hash_type) {
  RcloneCall c = call(seconds(120)).arg("lsjson");
  // The type comes from outside, so it goes through `operand` and one such as "-x" refuses the
  // whole call.
  if (!hash_type.empty()) c.arg("--hash-type").operand(hash_type);
  return c.operand(cloud);
}

RcloneCall rclone_local_hash_call(const std::string& hash_type, const std::string& file) {
  return call(seconds(1800)).arg("hashsum").operand(hash_type).operand(path_argument(file));
}

RcloneCall rclone_link_call(const std::string& cloud) {
  return call(seconds(120)).arg("link").operand(cloud);
}

RcloneCall rclone_unlink_call(const std::string& cloud) {
  return call(seconds(120)).arg("link").arg("--unlink").operand(cloud);
}

RcloneCall rclone_download_call(const std::string& cloud, const std::string& local_file) {
  return call(seconds(3600)).arg("copyto").operand(cloud).operand(path_argument(local_file));
}

RcloneCall rclone_delete_call(const std::string& cloud) {
  return call(seconds(180)).arg("deletefile").operand(cloud);
}

RcloneCall rclone_config_dump_call() { return call(seconds(30)).arg("config").arg("dump"); }

RcloneCall rclone_authorize_call(const std::string& provider) {
  return call(seconds(600)).arg("authorize").operand(provider).arg("--auth-no-open-browser");
}

RcloneCall rclone_rc_server_call() {
  // Port 0 lets the system pick a free port, so whoever starts the server must read the real one
  // from its output.
  return call(seconds(60)).arg("rcd").arg("--rc-addr").arg("127.0.0.1:0");
}

bool rclone_ok() { return find_in_path("rclone").has_value(); }

std::optional<Json> remote_features(const std::string& remote) {
  const ProcessResult r = run_rclone(rclone_features_call(remote));
  // Empty output reads as a null value, which the object check below turns into "absent", the same
  // as a failed run or broken JSON.
  auto about = r.ok() ? rclone_json(r, Json()) : std::nullopt;
  if (!about || !about->is_object()) return std::nullopt;
  return about;
}

// Absent is not the same as false: a missing "Features" or "Move", or one of another type, means
// unknown, and false is returned only when rclone itself says so.
std::optional<bool> moves_on_server(const std::string& remote) {
  const auto about = remote_features(remote);
  if (!about) return std::nullopt;
  const auto features = about->find("Features");
  if (features == about->end() || !features->is_object()) return std::nullopt;
  const auto move = features->find("Move");
  if (move == features->end() || !move->is_boolean()) return std::nullopt;
  return move->get<bool>();
}

namespace {

// A refused call returns before any process exists, with the refusal as its error. The call's own
// time-out replaces whatever `o` held.
ProcessResult run_call(const RcloneCall& c, ProcessOptions o) {
  if (!c.refused.empty()) {
    ProcessResult r;
    r.error = c.refused;
    return r;
  }
  o.timeout = c.timeout;
  return run_process(c.argv, o);
}

}  // namespace

ProcessResult run_rclone(const RcloneCall& c) { return run_call(c, {}); }

ProcessResult rclone_upload(const std::string& file, const std::string& remote,
                            const std::filesystem::path& log_file, const UploadOptions& options) {
  // Created as the user's alone; without it the copy still runs, unlogged.
  const UniqueFd log(::open(log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  ProcessOptions o;
  o.output = Output::Stream;
  o.cancel = options.cancel;
  // Holds references to `log` and `options`, so it must not outlive this function. The line is
  // logged before it is parsed, which keeps those that are not statistics, and no line end is
  // added to it.
  o.on_line = [&](std::string_view line) {
    if (log.valid()) write_all(log.get(), line);
    if (!options.on_stats) return;
    if (const auto stats = parse_rclone_stats(line)) options.on_stats(*stats);
  };
  const std::string cloud = cloud_path(remote, file);
  if (!options.staged) return run_call(rclone_upload_call(file, cloud, options.bwlimit_kbps), o);
  const std::string staged = staged_cloud_path(cloud);
  ProcessResult copy = run_call(rclone_upload_call(file, staged, options.bwlimit_kbps), o);
  // The move shares the copy's options, so its lines go to the same log and the same cancel
  // reaches it. From here `copy` holds the outcome of the last step that ran.
  if (copy.ok()) copy = run_call(rclone_move_call(staged, cloud), o);
  // Covers a failed copy and a failed move, time-outs included. The delete runs without the
  // upload's cancel or log, and its own result is dropped so that the caller sees the first
  // failure.
  if (copy.started && !copy.ok() && !copy.interrupted) run_rclone(rclone_delete_call(staged));
  return copy;
}

std::string rclone_error(const ProcessResult& r, const std::string& fallback) {
  // Ended from outside: what rclone managed to write says nothing about why.
  const bool ended = !r.started || r.timed_out || r.signal != 0;
  return rclone_error(ended ? r.error : r.error_text(fallback), fallback);
}

std::string rclone_error(const std::string& text, const std::string& fallback) {
  const std::string trimmed = last_line(text);
  // Sanitized before it is cut, because `last_chars` relies on well-formed UTF-8 to find where
  // characters begin.
  return last_chars(utf8_sanitize(trimmed.empty() ? fallback : trimmed), ERROR_CHARS);
}

std::optional<Json> rclone_json(const ProcessResult& r, const Json& when_empty) {
  // Checked first because an empty text is not valid JSON and would come out as absent instead of
  // `when_empty`.
  if (trim(r.out).empty()) return when_empty;
  Json parsed = Json::parse(r.out, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

}  // namespace rewindo

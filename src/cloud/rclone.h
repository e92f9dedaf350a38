// Every use of rclone: the argument vector and time-out of each call, the runners, and the
// error text that the cloud messages show.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "cloud/upload_progress.h"
#include "core/json_file.h"
#include "core/process.h"

namespace rewindo {

// One rclone invocation. Operands that would read as an option (a leading "-") make the
// call unsafe: it is refused instead of run.
struct RcloneCall {
  Argv argv;
  std::chrono::seconds timeout{0};
  std::string refused;  // why the call may not run; empty when it may

  RcloneCall& arg(std::string a);      // a fixed word of ours
  RcloneCall& operand(std::string o);  // a value that comes from settings, files or the user
};

// Remote strings: "gdrive:Rewindo/" -> "gdrive:Rewindo" (trimmed, trailing slashes removed).
std::string remote_folder(const std::string& remote);
// The text before the first colon (the whole text without one).
std::string remote_name(const std::string& remote);
// The remote name followed by ":".
std::string remote_root(const std::string& remote);
// The cloud path of a local file in a destination: folder, "/", base name.
std::string cloud_path(const std::string& remote, const std::string& file);

// The name a copy has beside its final one until it is whole: "{cloud}.part". No listing of
// ours takes it for a recording.
std::string staged_cloud_path(const std::string& cloud);

// A copy of a local file to the exact cloud path `cloud` that prints its statistics every second
// as JSON log lines; `bwlimit_kbps` above zero limits it to that many KiB/s.
RcloneCall rclone_upload_call(const std::string& file, const std::string& cloud,
                              long long bwlimit_kbps = 0);
// Renames a cloud file, on the server where the remote can.
RcloneCall rclone_move_call(const std::string& from, const std::string& to);
// What the destination's remote can do ("Features") and the hashes it keeps ("Hashes").
RcloneCall rclone_features_call(const std::string& remote);
RcloneCall rclone_list_call(const std::string& remote);
RcloneCall rclone_space_call(const std::string& remote);
RcloneCall rclone_reach_call(const std::string& remote);
RcloneCall rclone_file_id_call(const std::string& cloud);
// One cloud file's listing with its hash of that type (none when the type is empty).
RcloneCall rclone_stat_call(const std::string& cloud, const std::string& hash_type);
// A local file's hash of that type, computed by rclone ("{hex}  {name}").
RcloneCall rclone_local_hash_call(const std::string& hash_type, const std::string& file);
RcloneCall rclone_link_call(const std::string& cloud);
RcloneCall rclone_unlink_call(const std::string& cloud);
RcloneCall rclone_download_call(const std::string& cloud, const std::string& local_file);
RcloneCall rclone_delete_call(const std::string& cloud);
RcloneCall rclone_config_dump_call();
RcloneCall rclone_authorize_call(const std::string& provider);
// The remote control server, on a free loopback port (see rclone_rc.h).
RcloneCall rclone_rc_server_call();

// The answer of rclone_features_call: an object, or absent when rclone could not tell. Runs
// rclone.
std::optional<Json> remote_features(const std::string& remote);
// Whether the destination's remote moves files on the server; absent when rclone cannot tell.
// Runs rclone.
std::optional<bool> moves_on_server(const std::string& remote);

// True when rclone is found on the PATH.
bool rclone_ok();

// Runs the call with its time-out, output captured. A refused call reports that it did not start.
ProcessResult run_rclone(const RcloneCall& call);

struct UploadOptions {
  long long bwlimit_kbps = 0;  // 0: no limit
  // Copy under the staged name, then move into place: nothing partial ever carries the final
  // name. For remotes that move on the server.
  bool staged = false;
  // Each statistics line, on the copying thread.
  std::function<void(const RcloneStats&)> on_stats;
  ProcessCancel* cancel = nullptr;
};

// Copies a local file into a destination folder. Every line rclone prints is appended, whole and
// unchanged, to `log_file` as it comes, and its statistics reach `on_stats`; a line that is not
// statistics is only logged. A staged copy that did not reach its place is removed, unless the
// quit ended it (the next start copies it again). A refused call reports that it did not start.
ProcessResult rclone_upload(const std::string& file, const std::string& remote,
                            const std::filesystem::path& log_file,
                            const UploadOptions& options = {});

// The text a failed call shows: its own reason when it did not start, timed out or was ended by
// a signal, else standard error, else standard output, else the fallback word; its last line
// with something in it, trimmed; at most its last 200 characters.
std::string rclone_error(const ProcessResult& r, const std::string& fallback);
// The same rule for an error text of rclone's: its last line, the fallback when there is none.
std::string rclone_error(const std::string& text, const std::string& fallback);

// Standard output parsed as JSON; empty output reads as `when_empty`. Absent when it is not JSON.
std::optional<Json> rclone_json(const ProcessResult& r, const Json& when_empty);

}  // namespace rewindo

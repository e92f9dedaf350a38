// Fixed locations of the program's files, built once from the home folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace rewindo {

namespace fs = std::filesystem;

struct Paths {
  fs::path home;           // HOME, else the password database
  fs::path app_dir;        // folder of the running executable (data files live here)
  fs::path cfg_dir;        // ~/.config/rewindo
  fs::path cfg_file;       // config.json
  fs::path cache;          // ~/.cache/rewindo
  fs::path thumbs;         // thumbnail cache
  fs::path gsr_log;        // the recorder's own output
  fs::path gsr_sock;       // the recorder's control socket
  fs::path lock_file;      // single-instance lock
  fs::path pid_file;       // process id of the running instance
  fs::path queue_file;     // upload queue
  fs::path uploaded_file;  // upload ledger
  fs::path limit_notice;   // the day the library limit last said it could not be kept
  fs::path control_sock;   // our control socket
  fs::path app_log;        // the program's log
  fs::path rclone_log;     // rclone's upload output
  fs::path xbindkeysrc;    // hot-key daemon configuration
  fs::path autostart;      // ~/.config/autostart/rewindo.desktop

  static Paths for_home(const fs::path& home, const fs::path& app_dir);
};

// The process-wide paths, computed on first use from the environment.
const Paths& paths();

// Creates the folder and every missing parent, each private to the user (0700). An existing
// folder is left as it is. Throws on failure.
void make_private_dir(const fs::path& dir);

// Creates the cache folder (and its parents) when missing, and makes it private to the user
// (0700) when it is not: it holds the control socket, the logs and the state files. Throws
// when it cannot be made.
void ensure_cache_dir();

// The folder holding the running executable.
fs::path executable_dir();

// A path handed to another program as an argument: a relative one gets "./" in front, so that
// every path begins with "/" or "." and no program reads it as an option ("-x.mp4"), nor ffmpeg
// or rclone as a protocol or remote ("a:b.mp4"). Neither ffmpeg nor xdg-open takes "--" as the
// end of options.
std::string path_argument(const fs::path& path);

// A hidden name beside the file, unique to this call in this process, such as
// ".Replay_1.4242-0.part" beside "Replay_1.mp4" with the suffix ".part": what a program writes
// there is never seen under the file's own name, nor written by two workers at once. Of the
// stem it keeps the first 64 bytes of ASCII letters, digits, "-", "_" and ".", any other run
// one "_" (".Sess_o_1.4242-1.part" for "Sessão 1.mp4"), so that it fits where the file's own
// name fits and reads the same to every program.
fs::path private_name_beside(const fs::path& file, std::string_view suffix);

// What the desktop opener is given: an address ("https://...") as it is, anything else as a path.
std::string opener_argument(const std::string& target);

}  // namespace rewindo

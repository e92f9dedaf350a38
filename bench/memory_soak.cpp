// Memory over a long play: the real program under heaptrack, with openbox, the recorder double,
// uploads on to a local (alias) destination through the real rclone, a full grid in the open
// window, and a capture every few seconds through the control channel (clips, screenshots and
// sessions started and stopped, in turns). Every few minutes it prints the program's resident
// memory, descriptors and threads, and at the end it quits the program with SIGTERM so that
// heaptrack writes its file (OUT.heaptrack.zst; read it with heaptrack_print).
//
//   dbus-run-session -- memory_soak [MINUTES=65] [OUT=memory_soak] [SAMPLE_SECONDS=300]
//                                   [CAPTURE_SECONDS=6]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "core/json_file.h"
#include "core/paths.h"
#include "core/text.h"
#include "library/library.h"
#include "support/bed.h"

using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

// One turn of captures: a session is started and, a few captures later, stopped.
constexpr const char* TURN[] = {"clip",       "screenshot", "clip", "session",    "clip",
                                "screenshot", "session",    "clip", "screenshot", "clip"};

// The line of /proc/PID/status that starts with `key`, as a number (kB for the Vm lines).
long status_field(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  return -1;
}

long entries(const fs::path& dir) {
  std::error_code ec;
  long n = 0;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) ++n;
  return n;
}

// The parent of a process, from /proc/PID/stat (the field after the command's closing bracket).
pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t end = stat.rfind(')');
  if (end == std::string::npos) return -1;
  char state = 0;
  int parent = -1;
  return std::sscanf(stat.c_str() + end + 1, " %c %d", &state, &parent) == 2 ? parent : -1;
}

// The program itself, which heaptrack's script starts.
pid_t find_program(pid_t heaptrack) {
  const auto found = rewindo::own_processes([](const rewindo::Argv& args) {
    return args.size() == 1 && rewindo::base_name(args[0]) == "rewindo";
  });
  for (pid_t pid : found)
    if (parent_of(pid) == heaptrack) return pid;
  return -1;
}

class Soak {
 public:
  Soak(const std::string& out) : bed_(rewindo::executable_dir().parent_path()), out_(out) {
    rewindo::ProcessOptions quiet;
    quiet.output = rewindo::Output::Discard;
    openbox_ = rewindo::spawn_process({"/usr/bin/openbox"}, quiet);
    bed_.fill_library(static_cast<int>(rewindo::LIBRARY_TILES));  // a full grid
    add_destination();
    rewindo::bench::Bed::load_accessibility_bridge();
  }

  ~Soak() { openbox_->terminate(seconds(2)); }

  bool start() {
    rewindo::ProcessOptions o;
    o.output = rewindo::Output::AppendToFile;
    o.output_file = out_ + ".log";
    // heaptrack's script needs the system's tools; the doubles stay first.
    o.environment = {"PATH=" + bed_.bin.string() + ":/usr/bin:/bin"};
    heaptrack_ = rewindo::spawn_process(
        {"/usr/bin/heaptrack", "-o", out_ + ".heaptrack", (bed_.build / "rewindo").string()}, o);
    if (!rewindo::bench::poll_until([this] { return (pid_ = find_program(heaptrack_->pid())) > 0; },
                                    minutes(1), 200ms))
      return false;
    // The recorder is up once the program has made its first decision.
    const fs::path sock = rewindo::paths().gsr_sock;
    if (!rewindo::bench::poll_until([&] { return fs::exists(sock); }, minutes(1), 200ms))
      return false;
    ::kill(pid_, SIGUSR1);  // opens the main window
    return true;
  }

  void run(minutes length, seconds sample_every, seconds capture_every) {
    std::ofstream csv(out_ + ".csv");
    const auto line = [&](double minute) {
      char text[240];
      std::snprintf(text, sizeof text, "%.1f,%ld,%ld,%ld,%ld,%ld,%ld,%ld,%d,%ld,%ld\n", minute,
                    status_field(pid_, "VmRSS"), status_field(pid_, "RssAnon"),
                    status_field(pid_, "RssFile"), status_field(pid_, "RssShmem"),
                    status_field(pid_, "VmHWM"), descriptors(), status_field(pid_, "Threads"),
                    captures_, entries(bed_.library()), entries(cloud()));
      csv << text << std::flush;
      std::fputs(text, stdout);
      std::fflush(stdout);
    };
    // The resident memory in its parts: anonymous (the heap, stacks), mapped files (libraries,
    // fonts, icon caches) and shared memory (the X server's shared images).
    const char* header =
        "minute,rss_kb,anon_kb,file_kb,shmem_kb,peak_rss_kb,fds,threads,captures,library_files,"
        "uploaded\n";
    csv << header;
    std::fputs(header, stdout);
    const auto begin = steady_clock::now();
    auto next_sample = begin;
    auto next_capture = begin + capture_every;
    while (steady_clock::now() < begin + length) {
      const auto now = steady_clock::now();
      if (now >= next_sample) {
        line(duration<double>(now - begin).count() / 60);
        next_sample += sample_every;
      }
      if (now >= next_capture) {
        capture();
        next_capture += capture_every;
      }
      std::this_thread::sleep_until(std::min(next_sample, next_capture));
    }
    line(duration<double>(steady_clock::now() - begin).count() / 60);
  }

  // SIGTERM quits the program as its menu does; heaptrack then writes its file.
  bool finish() {
    ::kill(pid_, SIGTERM);
    const bool ended = heaptrack_->wait_for(minutes(5));
    if (!ended) heaptrack_->terminate_group(seconds(5));
    return ended;
  }

 private:
  fs::path cloud() const { return bed_.home.parent_path() / "cloud"; }

  void add_destination() {
    fs::create_symlink("/usr/bin/rclone", bed_.bin / "rclone");
    fs::create_directories(bed_.home / ".config/rclone");
    fs::create_directories(cloud());
    std::ofstream(bed_.home / ".config/rclone/rclone.conf")
        << "[loc]\ntype = alias\nremote = " << cloud().string() << "\n";
    const fs::path file = bed_.home / ".config/rewindo/config.json";
    rewindo::Json cfg = rewindo::read_json_file(file).value_or(rewindo::Json::object());
    cfg["cloud_enabled"] = true;
    cfg["cloud_screens"] = true;
    cfg["targets"] = {{{"remote", "loc:Rewindo"}, {"enabled", true}, {"default", true}}};
    rewindo::write_file_atomic(file, rewindo::dump_json(cfg));
  }

  void capture() {
    const char* kind = TURN[captures_ % std::size(TURN)];
    rewindo::ProcessOptions o;
    o.output = rewindo::Output::Discard;
    o.timeout = seconds(10);
    rewindo::run_process({(bed_.build / "rewindo").string(), "--action", kind}, o);
    ++captures_;
  }

  long descriptors() const {
    std::error_code ec;
    long n = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid_) + "/fd", ec), end;
         !ec && it != end; it.increment(ec))
      ++n;
    return n;
  }

  rewindo::bench::Bed bed_;
  std::string out_;
  std::unique_ptr<rewindo::ChildProcess> openbox_, heaptrack_;
  pid_t pid_ = -1;
  int captures_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int length = argc > 1 ? std::max(1, std::atoi(argv[1])) : 65;
  const std::string out = fs::absolute(argc > 2 ? argv[2] : "memory_soak").string();
  const int sample = argc > 3 ? std::max(10, std::atoi(argv[3])) : 300;
  const int every = argc > 4 ? std::max(1, std::atoi(argv[4])) : 6;
  Soak soak(out);
  if (!soak.start()) {
    std::fprintf(stderr, "the program under heaptrack never came up (see %s.log)\n", out.c_str());
    return 1;
  }
  soak.run(minutes(length), seconds(sample), seconds(every));
  if (!soak.finish()) {
    std::fprintf(stderr, "the program did not quit within 5 minutes\n");
    return 1;
  }
  std::printf("heaptrack's file: %s.heaptrack.zst (heaptrack_print it)\n", out.c_str());
  return 0;
}

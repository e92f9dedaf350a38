#include "recorder/engine.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <stdexcept>
#include <thread>

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/unix_socket.h"
#include "recorder/monitors.h"

namespace rewindo {

using namespace std::chrono_literals;

namespace {

constexpr std::uintmax_t LOG_LIMIT = 5242880;  // a larger gsr.log is dropped at the next start
constexpr auto FLATPAK_CHECK_TTL = 60s;

// A probe that costs no process: a missing socket file or a refused connection means nothing
// listens. Anything else (a connection, a full backlog, an odd error) leaves the question open.
bool nobody_listens(const fs::path& sock) {
  try {
    const int err = connect_unix(unix_stream_socket(SOCK_NONBLOCK), unix_address(sock));
    return err == ENOENT || err == ECONNREFUSED;
  } catch (const std::system_error&) {
    return false;  // a path too long for an address, or no socket: ask the recorder
  }
}

bool ran(const ProcessResult& r) { return r.started && !r.timed_out; }

std::optional<std::string> named_file(const ProcessResult& r) {
  std::string path = last_line(r.out);
  if (path.empty()) return std::nullopt;
  return path;
}

long long whole_number(const Config& cfg, Key<long long> key) {
  const Json v = cfg.stored(key);
  if (!v.is_number())
    throw std::invalid_argument("configuração \"" + std::string(key.name) + "\" inválida");
  return cfg.get(key);  // cut to a whole number within the panel's limits
}

// One -a per track: the sources mixed into one ("a|b"), or each on its own.
Argv audio_arguments(const Config& cfg) {
  std::vector<std::string> devices;
  if (cfg.get(keys::AUDIO)) devices.push_back("default_output");
  if (cfg.get(keys::MIC)) devices.push_back("default_input");
  if (!cfg.get(keys::MIC_SEPARATE) && !devices.empty()) devices = {join(devices, "|")};
  Argv args;
  for (std::string& track : devices) args.insert(args.end(), {"-a", std::move(track)});
  return args;
}

void drop_oversized_log(const fs::path& file) {
  if (fs::exists(file) && fs::file_size(file) > LOG_LIMIT) fs::remove(file);
}

}  // namespace

struct Engine::Impl {
  std::mutex lock;  // check-and-launch of start, and the whole of stop
  std::unique_ptr<ChildProcess> proc;
  bool shut_down = false;  // guarded by lock; never cleared

  std::mutex toggle_lock;  // one session start or stop at a time
  std::atomic<fs::file_time_type> session_started{};
  std::atomic<SessionId> session_serial{0};  // the number of the last session started

  mutable std::mutex error_mutex;
  std::string last_session_error;

  // A start in progress; an overlapping start waits for its outcome instead of launching.
  std::mutex start_mutex;
  std::shared_future<bool> start_in_flight;

  // When the installation check last succeeded. Only a success is kept: an application
  // that goes away makes the request fail anyway, while a check that failed once (a slow
  // flatpak) must not hide a running recorder for a minute.
  std::mutex flatpak_mutex;
  std::optional<std::chrono::steady_clock::time_point> installed_at;

  bool installed() {
    std::lock_guard guard(flatpak_mutex);
    const auto now = std::chrono::steady_clock::now();
    if (installed_at && now - *installed_at < FLATPAK_CHECK_TTL) return true;
    installed_at.reset();
    if (!flatpak_ok()) return false;
    installed_at = now;
    return true;
  }

  void set_error(std::string text) {
    std::lock_guard guard(error_mutex);
    last_session_error = std::move(text);
  }

  static ProcessResult request(const Argv& args, std::chrono::seconds timeout) {
    Argv argv{"flatpak", "run", "--command=gsr-cli", APP_ID, "-ipc", paths().gsr_sock.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions o;
    o.timeout = timeout;
    return run_process(argv, o);
  }

  // Launches a new recorder with the current settings. Caller holds `lock`.
  void launch(const Config& cfg, std::chrono::milliseconds grace) {
    const Dirs folders = dirs(cfg);
    drop_oversized_log(paths().gsr_log);
    const Argv argv = recorder_command(cfg, folders);
    // An earlier child that never answered loses its socket below and could never be
    // reached again, so it is ended rather than left running beside the new one.
    if (proc) proc->terminate(grace);
    proc.reset();
    std::error_code ignored;
    fs::remove(paths().gsr_sock, ignored);
    ProcessOptions o;
    o.output = Output::AppendToFile;
    o.output_file = paths().gsr_log;
    o.new_session = true;
    proc = spawn_process(argv, o);
  }
};

Engine::Engine(Config& cfg, EngineIntervals intervals)
    : impl_(std::make_unique<Impl>()), cfg_(cfg), intervals_(intervals) {}

Engine::~Engine() = default;

std::string Engine::last_session_error() const {
  std::lock_guard guard(impl_->error_mutex);
  return impl_->last_session_error;
}

std::optional<std::string> Engine::session_file() const {
  const fs::file_time_type since = impl_->session_started;
  std::optional<fs::path> newest;
  fs::file_time_type newest_time = since;
  fs::path folder;
  try {
    folder = dirs(cfg_).sessions;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto written = it->last_write_time(ec);
    if (!ec && it->is_regular_file(ec) && written >= newest_time) {
      newest = it->path();
      newest_time = written;
    }
  }
  if (!newest) return std::nullopt;
  return newest->string();
}

Engine::Probe Engine::probe() {
  if (nobody_listens(paths().gsr_sock) || !impl_->installed()) return Probe::Down;
  const ProcessResult r = Impl::request({"status"}, 4s);
  if (r.ok()) return Probe::Up;
  return r.timed_out ? Probe::Busy : Probe::Down;
}

bool Engine::status() { return probe() == Probe::Up; }

bool Engine::start() {
  std::promise<bool> mine;
  std::shared_future<bool> theirs;
  {
    std::lock_guard guard(impl_->start_mutex);
    if (impl_->start_in_flight.valid())
      theirs = impl_->start_in_flight;
    else
      impl_->start_in_flight = mine.get_future().share();
  }
  if (theirs.valid()) return theirs.get();

  auto finish = [this] {
    std::lock_guard guard(impl_->start_mutex);
    impl_->start_in_flight = {};
  };
  try {
    const bool up = start_once();
    finish();
    mine.set_value(up);
    return up;
  } catch (...) {
    finish();
    mine.set_exception(std::current_exception());
    throw;
  }
}

Engine::Launch Engine::check_or_launch(bool patient) {
  std::lock_guard guard(impl_->lock);
  if (impl_->shut_down) return Launch::ShutDown;
  const Probe found = probe();
  if (found == Probe::Up) return Launch::Up;
  if (found == Probe::Busy && patient) return Launch::Busy;
  impl_->launch(cfg_, intervals_.grace);
  return Launch::Launched;
}

bool Engine::answers_within(std::chrono::milliseconds budget) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  while (!status()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(intervals_.poll);
  }
  return true;
}

// A busy recorder (a game loading, a long save) holds the replay buffer: replacing it after one
// slow answer would lose the buffer, so it is polled for the whole budget first.
bool Engine::start_once() {
  Launch done = check_or_launch(true);
  if (done == Launch::Busy)
    done = answers_within(intervals_.budget) ? Launch::Up : check_or_launch(false);
  if (done == Launch::Up) return true;
  if (done == Launch::ShutDown || !answers_within(intervals_.budget)) return false;
  session = false;
  return true;
}

void Engine::stop() {
  std::lock_guard guard(impl_->lock);
  stop_locked();
}

void Engine::shutdown() {
  std::lock_guard guard(impl_->lock);
  impl_->shut_down = true;
  stop_locked();
}

void Engine::stop_locked() {
  if (session) Impl::request({"stop-replay-recording"}, 90s);
  session = false;
  if (status()) Impl::request({"stop"}, 10s);
  if (impl_->proc) {
    impl_->proc->terminate(intervals_.grace);
    impl_->proc.reset();
  }
  session = false;
}

RecorderResult Engine::begin_session() {
  impl_->set_error("");
  const bool brought_up = !status();
  if (brought_up && !start()) {
    impl_->set_error("motor não iniciou");
    return {false, "motor não iniciou", std::nullopt};
  }
  const ProcessResult r = Impl::request({"start-replay-recording"}, 20s);
  if (r.ok()) {
    // A second's slack: the file's time stamp may be rounded down.
    impl_->session_started = fs::file_time_type::clock::now() - 1s;
    ++impl_->session_serial;
    session = true;
    return {true, "gravando sessão", std::nullopt, brought_up};
  }
  const std::string error = ran(r) ? r.error_line("falha") : r.error;
  impl_->set_error(error);
  log("session start error: " + error);
  return {false, error, std::nullopt, brought_up};
}

RecorderResult Engine::stop_session() {
  const ProcessResult r = Impl::request({"stop-replay-recording"}, 90s);
  if (!ran(r)) return {false, r.error, std::nullopt};
  session = false;
  if (r.exit_code != 0) return {false, r.error_line("falha"), std::nullopt};
  return {true, "sessão salva", named_file(r)};
}

RecorderResult Engine::save_replay(long long seconds) {
  const Argv save{"save-replay", std::to_string(seconds)};
  // A key press should reach a listening recorder at once: it is asked to save first, and the
  // status check (a whole request of its own) runs only when that fails. The outcome is the
  // one that checking first would have given.
  std::optional<ProcessResult> first;
  if (!nobody_listens(paths().gsr_sock)) {
    first = Impl::request(save, 90s);
    if (first->ok()) {
      const auto path = named_file(*first);
      return {true, path.value_or(""), path};
    }
  }
  if (!status()) {
    if (!start()) return {false, "motor não iniciou", std::nullopt};
    std::this_thread::sleep_for(intervals_.restart_pause);
    return {false, "replay reiniciado; tente de novo em alguns segundos", std::nullopt, true};
  }
  const ProcessResult r = first ? *first : Impl::request(save, 90s);
  if (!ran(r)) return {false, r.error, std::nullopt};
  if (r.exit_code != 0) return {false, r.error_line("falha ao salvar"), std::nullopt};
  const auto path = named_file(r);
  return {true, path.value_or(""), path};
}

SessionToggle Engine::toggle_session(const RoomCheck& room) {
  std::lock_guard guard(impl_->toggle_lock);
  if (session) return {false, false, stop_session()};
  if (room && !room()) return {true, true, {}};
  RecorderResult started = begin_session();
  if (!started.ok)
    started.text =
        "falha ao iniciar sessão: " + (started.text.empty() ? "erro desconhecido" : started.text);
  return {true, false, started};
}

bool Engine::start_session(const RoomCheck& room) {
  std::lock_guard guard(impl_->toggle_lock);
  if (session || (room && !room())) return false;
  return begin_session().ok;
}

std::optional<RecorderResult> Engine::end_session(std::optional<SessionId> only) {
  std::lock_guard guard(impl_->toggle_lock);
  if (!session || (only && *only != impl_->session_serial)) return std::nullopt;
  return stop_session();
}

std::optional<SessionId> Engine::running_session() const {
  const SessionId running = impl_->session_serial;
  if (!session) return std::nullopt;
  return running;
}

Argv recorder_command(const Config& cfg, const Dirs& folders) {
  std::string output = cfg.get(keys::MONITOR);
  if (output.empty()) output = monitors().front();
  Argv argv{"flatpak",
            "run",
            "--command=gpu-screen-recorder",
            APP_ID,
            "-w",
            output,
            "-f",
            std::to_string(whole_number(cfg, keys::FPS)),
            "-k",
            cfg.get(keys::CODEC),
            "-c",
            "mp4",
            "-r",
            std::to_string(whole_number(cfg, keys::BUFFER)),
            "-o",
            folders.clips.string(),
            "-ro",
            folders.sessions.string(),
            "-ipc",
            paths().gsr_sock.string(),
            "-bm",
            "cbr",
            "-q",
            std::to_string(whole_number(cfg, keys::BITRATE_MBPS) * 1000),
            "-cursor",
            "no",
            "-ac",
            "aac"};
  const Argv audio = audio_arguments(cfg);
  argv.insert(argv.end(), audio.begin(), audio.end());
  return argv;
}

bool flatpak_ok() {
  if (!find_in_path("flatpak")) return false;
  ProcessOptions o;
  o.timeout = 5s;
  o.output = Output::Discard;
  return run_process({"flatpak", "info", APP_ID}, o).ok();
}

}  // namespace rewindo

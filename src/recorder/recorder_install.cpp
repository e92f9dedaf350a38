/*
 * Runs two flatpak commands in turn on a spawned worker and turns their output into a progress
 * fraction and an error text. start() creates a Run shared with the worker, which feeds the output
 * to InstallOutput line by line and clears `running` before it reports `done`. cancel() signals
 * the process through the same Run and spawns a second task that waits for its end before it sends
 * the harder signal. Both tasks hold the Run by shared_ptr, so it can outlive the installer.
 */
#include "recorder/recorder_install.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <mutex>

#include "core/config.h"
#include "core/log.h"
#include "core/text.h"

namespace rewindo {

namespace {

constexpr const char* REMOTE = "flathub";
constexpr const char* REMOTE_URL = "https://dl.flathub.org/repo/flathub.flatpakrepo";

// The whole text must be a number: "4x" stops before the end, "-3" fails the check on its first
// character, and a value too large for int comes back as an error.
std::optional<int> whole_number(std::string_view digits) {
  int value = 0;
  const auto* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits.front())) ||
      ec != std::errc() || ptr != end)
    return std::nullopt;
  return value;
}

// "2/3", "2/3…" or "2/3...": the operation under way and how many there are.
std::optional<std::pair<int, int>> step_word(std::string_view word) {
  for (std::string_view ellipsis : {"…", "..."})
    if (word.ends_with(ellipsis)) word.remove_suffix(ellipsis.size());
  const auto slash = word.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto step = whole_number(word.substr(0, slash));
  const auto steps = whole_number(word.substr(slash + 1));
  // "0/4" and "3/2" are refused, so an accepted count is at least 1 and can be divided by.
  if (!step || !steps || *step < 1 || *step > *steps) return std::nullopt;
  return std::pair{*step, *steps};
}

// "45%": the part of the operation under way that is done.
std::optional<int> percent_word(std::string_view word) {
  if (!word.ends_with('%')) return std::nullopt;
  word.remove_suffix(1);
  const auto value = whole_number(word);
  if (!value || *value > 100) return std::nullopt;
  return value;
}

// The views point into `text`, which must outlive them.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

bool marks_error(std::string_view line) {
  for (std::string_view prefix : {"error:", "erro:"}) {
    if (line.size() < prefix.size()) continue;
    // Only the line's letter is lowered, so the prefixes have to be written in lower case.
    if (std::equal(prefix.begin(), prefix.end(), line.begin(), [](char a, char b) {
          return a == std::tolower(static_cast<unsigned char>(b));
        }))
      return true;
  }
  return false;
}

Argv flatpak(std::initializer_list<const char*> args) {
  Argv argv{"flatpak"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

std::vector<Argv> recorder_install_commands() {
  return {flatpak({"remote-add", "--user", "--if-not-exists", REMOTE, REMOTE_URL}),
          flatpak({"install", "--user", "-y", REMOTE, APP_ID})};
}

std::string recorder_install_hint() {
  std::vector<std::string> lines;
  for (const Argv& argv : recorder_install_commands()) lines.push_back(join(argv, " "));
  return join(lines, "\n");
}

std::optional<double> InstallOutput::feed(std::string_view line) {
  std::optional<double> moved;
  size_t start = 0;
  // "1/2 10%\r1/2 40%" gives 0.05, then 0.2, and 0.2 is returned. The `<=` lets an empty piece
  // after a last "\r" through, which read_segment ignores.
  while (start <= line.size()) {
    size_t end = line.find('\r', start);
    if (end == std::string_view::npos) end = line.size();
    if (const auto fraction = read_segment(line.substr(start, end - start))) moved = fraction;
    start = end + 1;
  }
  return moved;
}

std::optional<double> InstallOutput::read_segment(std::string_view segment) {
  const std::string text = trim(utf8_sanitize(segment));  // an error line is shown in a label
  if (text.empty()) return std::nullopt;
  std::optional<std::pair<int, int>> step;
  std::optional<int> percent;
  for (const auto word : words(text)) {
    if (auto s = step_word(word)) step = s;
    if (auto p = percent_word(word)) percent = p;
  }
  // One progress word is enough to keep a line out of the error texts.
  if (!step && !percent) {
    (marks_error(text) ? error_ : last_) = text;
    return std::nullopt;
  }
  if (step) std::tie(step_, steps_) = *step;
  // "2/3" with "45%" gives (2 - 1 + 0.45) / 3, about 0.48. A percentage alone counts within the
  // step read before it; a step alone counts as 0% done.
  const double fraction = (step_ - 1 + percent.value_or(0) / 100.0) / steps_;
  if (fraction <= fraction_) return std::nullopt;
  fraction_ = fraction;
  return fraction;
}

std::string InstallOutput::last_error() const { return error_.empty() ? last_ : error_; }

struct RecorderInstaller::Run {
  ProcessCancel cancel;
  std::atomic<bool> running{true};
  std::mutex mutex;  // with `ended`: waits for the end of `running`
  std::condition_variable ended;

  void finish() {
    {
      // Without the lock, the change could fall between the waiter's check and its sleep, and the
      // wake-up would be lost.
      const std::lock_guard lock(mutex);
      running = false;
    }
    ended.notify_all();
  }
};

RecorderInstaller::RecorderInstaller(Spawn spawn, std::chrono::milliseconds grace)
    : spawn_(or_own_thread(std::move(spawn), "instalação do gravador")), grace_(grace) {}

RecorderInstaller::~RecorderInstaller() { cancel(); }

bool RecorderInstaller::start(Events events) {
  if (running()) return false;
  auto run = std::make_shared<Run>();
  run_ = run;
  spawn_([run, events = std::move(events)] {
    InstallResult result;
    {
      // The inner block ends before `done` is called, so `running` is already false there; it is
      // also cleared if install() throws.
      const Finally finished{[&] { run->finish(); }};
      result = install(*run, events);
    }
    events.done(result);
  });
  return true;
}

void RecorderInstaller::cancel() {
  if (!running()) return;
  run_->cancel.cancel(SIGTERM);
  // flatpak may ignore it, or wait on a download that does not answer.
  spawn_([run = run_, grace = grace_] {
    // The task keeps its own Run, so a late SIGKILL cannot reach an installation started
    // afterwards.
    std::unique_lock lock(run->mutex);
    if (!run->ended.wait_for(lock, grace, [&] { return !run->running; }))
      run->cancel.cancel(SIGKILL);
  });
}

bool RecorderInstaller::running() const { return run_ && run_->running; }

InstallResult RecorderInstaller::install(Run& run, const Events& events) {
  // One reader serves both commands, so the fraction does not fall back when the second begins.
  InstallOutput output;
  for (const Argv& argv : recorder_install_commands()) {
    ProcessOptions o;
    o.output = Output::Stream;
    o.cancel = &run.cancel;
    o.on_line = [&](std::string_view line) {
      if (const auto fraction = output.feed(line)) events.progress(*fraction);
    };
    const ProcessResult r = run_process(argv, o);
    // The second test catches a cancel that came as a command was ending normally, before the next
    // one starts.
    if (r.cancelled || run.cancel.cancelled()) return {.ok = false, .cancelled = true, .error = {}};
    if (!r.ok()) {
      std::string error = output.last_error();
      if (error.empty()) error = r.error.empty() ? "flatpak terminou com erro" : r.error;
      log("instalação do gravador falhou: " + error);
      return {.ok = false, .cancelled = false, .error = error};
    }
  }
  log("gravador instalado (flatpak --user)");
  return {.ok = true, .cancelled = false, .error = {}};
}

}  // namespace rewindo

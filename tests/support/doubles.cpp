#include "support/doubles.h"

#include <cstdlib>

namespace rewindo::test {

Doubles::Doubles(PathSandbox& sandbox, fs::path dir) : dir_(std::move(dir)) {
  for (const char* d : {"flatpak", "notify-send", "xdg-open"}) sandbox.link_double(d);
  ::setenv("FAKE_GSR_LOG", recorder_log().c_str(), 1);
  ::setenv("FAKE_GSR_CONTROL", knobs_file().c_str(), 1);
  ::setenv("FAKE_NOTIFY_LOG", notify_log().c_str(), 1);
  ::setenv("FAKE_XDG_OPEN_LOG", open_log().c_str(), 1);
}

void Doubles::knobs(const Json& values) const {
  write_file_atomic(knobs_file(), dump_json(values));
}

// Replaces the whole knobs file, so a second call drops the first request's behaviour; to set
// several at once, pass them to knobs.
void Doubles::request_knob(const std::string& request, const Json& behaviour) const {
  Json k = Json::object();
  k["requests"][request] = behaviour;
  knobs(k);
}

std::vector<Argv> Doubles::recorder_commands() const {
  std::vector<Argv> out;
  for (const auto& line : read_lines(recorder_log())) out.push_back(Json::parse(line).get<Argv>());
  return out;
}

std::vector<std::string> Doubles::recorder_requests() const {
  std::vector<std::string> out;
  // Index 6 holds the request, so an array needs at least seven entries; shorter ones are skipped.
  for (const auto& argv : recorder_commands())
    if (argv.size() > 6 && argv[2] == "--command=gsr-cli") out.push_back(argv[6]);
  return out;
}

int Doubles::launches() const {
  int n = 0;
  for (const auto& argv : recorder_commands())
    n += argv.size() > 2 && argv[2] == "--command=gpu-screen-recorder" &&
         argv.back() != "--list-capture-options";
  return n;
}

void Doubles::clear_recorder_commands() const {
  std::error_code ec;
  fs::remove(recorder_log(), ec);
}

std::vector<std::pair<std::string, std::string>> read_notifications(const fs::path& log) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& line : read_lines(log)) {
    const auto argv = Json::parse(line).get<Argv>();
    // Title and body are the last two arguments whatever options precede them, so a line needs at
    // least two.
    out.emplace_back(argv[argv.size() - 2], argv.back());
  }
  return out;
}

std::vector<Argv> Doubles::notification_commands() const {
  std::vector<Argv> out;
  for (const auto& line : read_lines(notify_log())) out.push_back(Json::parse(line).get<Argv>());
  return out;
}

std::vector<std::pair<std::string, std::string>> Doubles::notifications() const {
  return read_notifications(notify_log());
}

bool Doubles::notified(const std::string& title, const std::string& body) const {
  for (const auto& [t, b] : notifications())
    if (t == title && b == body) return true;
  return false;
}

}  // namespace rewindo::test

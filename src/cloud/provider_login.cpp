#include "cloud/provider_login.h"

#include <signal.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "cloud/rclone.h"
#include "cloud/rclone_rc.h"
#include "core/log.h"

namespace rewindo {

using namespace std::chrono;

namespace {

constexpr std::string_view REFRESH_KEY = "\"refresh_token\"";
constexpr std::string_view PASTE_END = "<---End paste";
constexpr std::string_view SPACE = " \t\n\r\f\v";
constexpr size_t SHORTEST_SECRET = 8;  // shorter values ("Bearer") give nothing away

std::optional<std::string> pasted_token(std::string_view out) {
  for (size_t arrow = out.find("-->"); arrow != std::string_view::npos;
       arrow = out.find("-->", arrow + 1)) {
    const size_t open = out.find_first_not_of(SPACE, arrow + 3);
    if (open == std::string_view::npos || out[open] != '{') continue;
    for (size_t close = out.find('}', open); close != std::string_view::npos;
         close = out.find('}', close + 1)) {
      const size_t next = out.find_first_not_of(SPACE, close + 1);
      if (next != std::string_view::npos && out.substr(next, PASTE_END.size()) == PASTE_END)
        return std::string(out.substr(open, close - open + 1));
    }
  }
  return std::nullopt;
}

std::optional<std::string> bare_token(std::string_view out) {
  const size_t open = out.find('{');
  if (open == std::string_view::npos) return std::nullopt;
  const size_t key = out.find(REFRESH_KEY, open);
  if (key == std::string_view::npos) return std::nullopt;
  const size_t close = out.find('}', key + REFRESH_KEY.size());
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(out.substr(open, close - open + 1));
}

void replace_all(std::string& text, const std::string& secret) {
  if (secret.empty()) return;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
    text.replace(at, secret.size(), "***");
}

constexpr seconds SAVE_LIMIT(60);

// Hands the token to rclone's configuration through its remote control, never on a command
// line: the token of the remote when it exists (its type left alone), else a new remote of the
// provider's type. rclone writes its configuration itself.
LoginResult save_token(const std::string& remote, const std::string& provider,
                       const std::string& token) {
  try {
    RcloneRc rc(steady_clock::now() + SAVE_LIMIT);
    const bool exists = rc.call("config/dump", Json::object()).contains(remote);
    log(std::string("oauth: ") + (exists ? "update " : "create ") + remote);
    Json input = {{"name", remote}, {"parameters", {{"token", token}}}};
    if (!exists) input["type"] = provider;
    // Without it rclone offers to refresh the token it was just given: it would start an
    // authorization of its own and wait for a browser.
    input["opt"] = {{"nonInteractive", true}};
    rc.call(exists ? "config/update" : "config/create", input);
    return {remote, ""};
  } catch (const RcError& e) {
    // In words that do not carry the token, should rclone's error repeat it.
    return {std::nullopt, rclone_error(without_token(e.what(), token), "erro ao salvar token")};
  }
}

// How often a silent authorization is looked at.
constexpr milliseconds LOOK_AGAIN(200);

}  // namespace

std::optional<std::string> login_remote(const std::string& provider) {
  if (provider == "drive") return "gdrive";
  if (provider == "dropbox" || provider == "onedrive") return provider;
  return std::nullopt;
}

std::optional<std::string> find_auth_address(std::string_view line) {
  for (size_t at = line.find("http"); at != std::string_view::npos;
       at = line.find("http", at + 1)) {
    size_t rest = at + 4;
    if (rest < line.size() && line[rest] == 's') ++rest;
    if (line.substr(rest, 3) != "://") continue;
    rest += 3;
    // Braces are no part of an address; a token (an object) never runs into it.
    const size_t end = std::min(line.find_first_of(" \t\n\r\f\v\"'{}", rest), line.size());
    if (line.substr(rest, end - rest).find("/auth") != std::string_view::npos)
      return std::string(line.substr(at, end - at));
  }
  return std::nullopt;
}

std::optional<std::string> find_token(std::string_view output) {
  if (auto token = pasted_token(output)) return token;
  return bare_token(output);
}

std::string without_token(std::string text, const std::string& token) {
  std::vector<std::string> secrets = {token};
  // Its values may also show alone, or in a form that quotes the token differently.
  const Json parsed = Json::parse(token, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_object())
    for (const auto& value : parsed)
      if (value.is_string() && value.get<std::string>().size() >= SHORTEST_SECRET)
        secrets.push_back(value.get<std::string>());
  for (const auto& secret : secrets) replace_all(text, secret);
  // A secret that holds "*" may be formed anew by the marks around it: then only the mark is
  // kept, or nothing when the secret is a piece of the mark itself.
  const auto shows_none = [&](const std::string& candidate) {
    return std::none_of(secrets.begin(), secrets.end(), [&](const std::string& s) {
      return !s.empty() && candidate.find(s) != std::string::npos;
    });
  };
  if (shows_none(text)) return text;
  return shows_none("***") ? "***" : "";
}

void open_rclone_terminal() {
  for (const char* terminal : {"x-terminal-emulator", "xfce4-terminal", "gnome-terminal"}) {
    try {
      spawn_detached({terminal, "-e", "rclone config"});
      return;
    } catch (const std::exception&) {
      // Not installed or not startable: the next one.
    }
  }
  notify("Rewindo", "abra o terminal e rode: rclone config");
}

ProviderLogin::ProviderLogin(MainLoop& loop, LoginDisplay& display, Spawn spawn, LoginTimes times)
    : loop_(loop),
      display_(display),
      spawn_(or_own_thread(std::move(spawn), "login")),
      times_(times) {}

bool ProviderLogin::active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

bool ProviderLogin::start(const std::string& provider) {
  if (!login_remote(provider)) return false;
  std::uint64_t login;
  {
    std::lock_guard lock(mutex_);
    if (active_) return false;
    active_ = true;
    login = ++login_;
  }
  spawn_([this, provider, login] { oauth_flow(provider, login); });
  return true;
}

void ProviderLogin::cancel() {
  std::shared_ptr<ChildProcess> proc;
  {
    std::lock_guard lock(mutex_);
    if (!active_) return;
    proc = proc_;
  }
  // The login thread sees the output end, waits for the process and kills it if need be.
  if (proc) proc->signal_group(SIGTERM);
  finish({std::nullopt, "cancelado"});
}

void ProviderLogin::terminate() {
  std::shared_ptr<ChildProcess> proc;
  {
    std::lock_guard lock(mutex_);
    active_ = false;
    proc = std::exchange(proc_, nullptr);
  }
  if (proc) proc->terminate_group(times_.grace);
}

void ProviderLogin::oauth_flow(const std::string& provider, std::uint64_t login) {
  LoginResult result;
  try {
    result = log_in(provider, login);
  } catch (const std::exception& e) {
    result = {std::nullopt, e.what()};
  }
  // A login cancelled meanwhile ends here, silently.
  loop_.post([this, login, result] {
    if (current(login)) finish(result);
  });
}

LoginResult ProviderLogin::log_in(const std::string& provider, std::uint64_t login) {
  const std::string output = authorize(provider, login);
  const auto token = find_token(output);
  if (!token) return {std::nullopt, "token não recebido (login cancelado?)"};
  log("oauth: output " + std::to_string(output.size()) + " bytes, token=yes");
  return save_token(*login_remote(provider), provider, *token);
}

std::string ProviderLogin::authorize(const std::string& provider, std::uint64_t login) {
  ProcessOptions o;
  o.output = Output::Stream;
  // Started from this thread, which outlives it: should the program end first, so does it.
  o.end_with_parent = true;
  const std::shared_ptr<ChildProcess> proc = spawn_process(rclone_authorize_call(provider).argv, o);
  if (!adopt(login, proc)) {
    proc->terminate_group(times_.grace);
    return "";
  }
  const auto deadline = steady_clock::now() + times_.limit;
  // Past the limit, or cancelled: the process is ended. Both are looked at while it is silent too.
  const auto wanted = [&] { return steady_clock::now() < deadline && current(login); };
  std::string output = read_output(*proc, login, deadline, wanted);
  // Its output may end before it does.
  while (wanted() && !proc->wait_for(LOOK_AGAIN)) continue;
  if (!proc->has_exited()) proc->terminate_group(times_.grace);
  release(login);
  return output;
}

std::string ProviderLogin::read_output(ChildProcess& proc, std::uint64_t login,
                                       steady_clock::time_point deadline,
                                       const std::function<bool()>& wanted) {
  std::string output, line;
  bool address_shown = false;
  ChildProcess::Read read;
  do {
    read = proc.read_line(line, std::min(deadline, steady_clock::now() + LOOK_AGAIN));
    if (read != ChildProcess::Read::Line) continue;
    output += line;
    if (address_shown) continue;
    if (auto address = find_auth_address(line)) {
      address_shown = true;
      loop_.post([this, login, address = std::move(*address)] {
        if (current(login)) display_.show_login_link(address);
      });
    }
  } while (read != ChildProcess::Read::Ended && wanted());
  return output;
}

bool ProviderLogin::current(std::uint64_t login) const {
  std::lock_guard lock(mutex_);
  return active_ && login_ == login;
}

bool ProviderLogin::adopt(std::uint64_t login, std::shared_ptr<ChildProcess> proc) {
  std::lock_guard lock(mutex_);
  if (!active_ || login_ != login) return false;
  proc_ = std::move(proc);
  return true;
}

void ProviderLogin::release(std::uint64_t login) {
  std::lock_guard lock(mutex_);
  if (login_ == login) proc_.reset();
}

void ProviderLogin::finish(const LoginResult& result) {
  {
    std::lock_guard lock(mutex_);
    active_ = false;
    proc_.reset();
  }
  display_.login_finished(result);
}

}  // namespace rewindo

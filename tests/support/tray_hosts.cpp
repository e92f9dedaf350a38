#include "support/tray_hosts.h"

#include <signal.h>

#include <regex>
#include <sstream>

#include "support/test_env.h"

namespace rewindo::test {

using namespace std::chrono_literals;

namespace {

constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";

std::unique_ptr<ChildProcess> start(const Argv& argv) {
  ProcessOptions o;
  o.output = Output::Discard;
  return spawn_process(argv, o);
}

void end(std::unique_ptr<ChildProcess>& child) {
  if (!child) return;
  child->send_signal(SIGCONT);
  child->terminate(2s);
}

// The single value of a reply such as "(<'rewindo'>,)" or "(true,)".
std::string unwrap(const std::string& reply) {
  static const std::regex one(R"(^\(<?(.*?)>?,\)\s*$)");
  std::smatch m;
  return std::regex_match(reply, m, one) ? m[1].str() : reply;
}

// The object of `bus` that has the item interface, from the bus name's introspection:
// "node /its/path {" comes right before "interface org.kde.StatusNotifierItem {".
std::optional<std::string> item_path(const std::string& bus) {
  ProcessOptions o;
  o.timeout = 10s;
  const auto r = run_process({"/usr/bin/gdbus", "introspect", "--session", "--dest", bus,
                              "--object-path", "/", "--recurse", "--only-properties"},
                             o);
  static const std::regex node(R"(^\s*node (/\S*) \{)");
  std::istringstream in(r.out);
  std::string last_node;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, node)) last_node = m[1].str();
    if (line.find("interface org.kde.StatusNotifierItem {") != std::string::npos) return last_node;
  }
  return std::nullopt;
}

}  // namespace

XembedTray::XembedTray()
    : trayer_(start({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype",
                     "request", "--height", "32", "--transparent", "false", "--tint", "0x303030",
                     "--SetDockType", "true"})) {
  // trayer takes the tray selection of screen 0 once it runs.
  wait_until([] {
    ProcessOptions q;
    q.timeout = 2s;
    const auto r = run_process({"/usr/bin/xdotool", "search", "--class", "trayer"}, q);
    return r.ok() && !r.out.empty();
  });
}

XembedTray::~XembedTray() { end(trayer_); }

StatusNotifierHost::StatusNotifierHost(bool with_host)
    : watcher_(start({"/usr/bin/status-notifier-watcher"})) {
  wait_until(
      [] { return bus_property(WATCHER, WATCHER_PATH, WATCHER, "ProtocolVersion").has_value(); });
  if (!with_host) return;
  host_ = start({"/usr/bin/gtk-sni-tray-standalone", "--bottom", "--end", "--size", "32"});
  wait_until([] {
    return bus_property(WATCHER, WATCHER_PATH, WATCHER, "IsStatusNotifierHostRegistered") == "true";
  });
}

StatusNotifierHost::~StatusNotifierHost() {
  end(host_);
  end(watcher_);
}

void StatusNotifierHost::freeze_watcher() { watcher_->send_signal(SIGSTOP); }

// The watcher lists each item as its bus name, followed by its path or not; without one, the
// path is found the way hosts find it, among the objects that the bus name serves.
std::vector<StatusNotifierItemAddress> StatusNotifierHost::items() const {
  const auto list = bus_property(WATCHER, WATCHER_PATH, WATCHER, "RegisteredStatusNotifierItems");
  std::vector<StatusNotifierItemAddress> out;
  if (!list) return out;
  static const std::regex quoted("'([^'/]*)(/[^']*)?'");
  for (std::sregex_iterator it(list->begin(), list->end(), quoted), stop; it != stop; ++it) {
    const std::string bus = (*it)[1].str();
    if (const auto path = (*it)[2].matched ? (*it)[2].str() : item_path(bus))
      out.push_back({bus, *path});
  }
  return out;
}

ProcessResult bus_call(const std::string& dest, const std::string& path, const std::string& method,
                       const std::vector<std::string>& args) {
  Argv argv{"/usr/bin/gdbus", "call", "--session", "--timeout", "5", "--dest", dest,
            "--object-path",  path,   "--method",  method};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions o;
  o.timeout = 10s;
  return run_process(argv, o);
}

std::optional<std::string> bus_property(const std::string& dest, const std::string& path,
                                        const std::string& interface, const std::string& name) {
  const auto r = bus_call(dest, path, "org.freedesktop.DBus.Properties.Get", {interface, name});
  if (!r.ok()) return std::nullopt;
  return unwrap(r.out);
}

}  // namespace rewindo::test

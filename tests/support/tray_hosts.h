// Real tray hosts on the test's X display and session bus: trayer, a tray that embeds
// status icons (XEmbed), and the StatusNotifier watcher with a standalone host. Each is
// ended by its id when the object goes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/process.h"

namespace rewindo::test {

class XembedTray {
 public:
  XembedTray();
  ~XembedTray();

 private:
  std::unique_ptr<ChildProcess> trayer_;
};

// An item as the watcher knows it: the bus name that serves it and its object path.
struct StatusNotifierItemAddress {
  std::string bus;
  std::string path;
};

class StatusNotifierHost {
 public:
  // The watcher, and the host that registers with it unless `with_host` is false.
  explicit StatusNotifierHost(bool with_host = true);
  ~StatusNotifierHost();

  // The watcher keeps its name but stops answering (SIGSTOP).
  void freeze_watcher();
  // The items registered with the watcher.
  std::vector<StatusNotifierItemAddress> items() const;

 private:
  std::unique_ptr<ChildProcess> watcher_, host_;
};

// `gdbus call` on the session bus: the method's arguments follow `method`.
ProcessResult bus_call(const std::string& dest, const std::string& path, const std::string& method,
                       const std::vector<std::string>& args = {});
// A property as GVariant text ("'rewindo'", "true", ...), absent when it cannot be read.
std::optional<std::string> bus_property(const std::string& dest, const std::string& path,
                                        const std::string& interface, const std::string& name);

}  // namespace rewindo::test

/*
 * Starts a dbus-daemon with a configuration written to a temporary folder and reads the bus
 * address from its first output line. Connections are made from that address alone, so connect_to
 * also serves code that holds only the string. Signals reach a test only while its context is
 * iterated, which run_bus_until does between checks of the predicate.
 */
#include "support/private_bus.h"

#include <gio/gio.h>

#include <stdexcept>

#include "core/json_file.h"

namespace rewindo::test {

namespace {

constexpr const char* BUS_CONFIG = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    @USERS@<allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

PrivateBus::PrivateBus(bool other_users) {
  std::string config = BUS_CONFIG;
  // 7 is the length of @USERS@. With other_users the placeholder becomes a rule admitting all
  // users; otherwise it vanishes and the bus keeps its default of admitting the user it runs as.
  config.replace(config.find("@USERS@"), 7, other_users ? "<allow user=\"*\"/>\n    " : "");
  write_file_atomic(dir_.path() / "bus.conf", config);
  ProcessOptions options;
  options.output = Output::Stream;
  options.end_with_parent = true;
  daemon_ =
      spawn_process({"/usr/bin/dbus-daemon", "--config-file=" + (dir_.path() / "bus.conf").string(),
                     "--nofork", "--print-address"},
                    options);
  std::string line;
  if (daemon_->read_line(line, std::chrono::steady_clock::now() + std::chrono::seconds(10)) !=
      ChildProcess::Read::Line)
    throw std::runtime_error("dbus-daemon gave no address");
  address_ = line.substr(0, line.find('\n'));
}

PrivateBus::~PrivateBus() { daemon_->terminate(std::chrono::seconds(2)); }

GDBusConnection* PrivateBus::connect() const { return connect_to(address_); }

GDBusConnection* connect_to(const std::string& address) {
  // Makes a separate connection on each call, unlike the shared one of g_bus_get_sync, and the
  // caller unrefs it. Error details are dropped; a failure shows only as null.
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

bool run_bus_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  return wait_until(
      [&] {
        // Empties the queue without blocking before each check, so that pred sees the effects of
        // what has been delivered so far.
        while (g_main_context_iteration(nullptr, false)) {
        }
        return pred();
      },
      timeout, std::chrono::milliseconds(5));
}

std::unique_ptr<ChildProcess> PrivateBus::spawn(const Argv& argv,
                                                std::vector<std::string> environment,
                                                const fs::path& log) {
  ProcessOptions options;
  options.output = log.empty() ? Output::Discard : Output::AppendToFile;
  options.output_file = log;
  options.end_with_parent = true;
  options.environment = std::move(environment);
  return spawn_process(argv, options);
}

}  // namespace rewindo::test

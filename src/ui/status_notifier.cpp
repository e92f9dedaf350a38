#include "ui/status_notifier.h"

namespace rewindo::ui {

namespace {

constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";

Glib::RefPtr<Gio::DBus::Connection> session_bus() {
  try {
    return Gio::DBus::Connection::get_sync(Gio::DBus::BUS_TYPE_SESSION);
  } catch (const Glib::Error&) {
    return {};
  }
}

}  // namespace

// One property read: the bus itself answers at once when nobody owns the name, and
// NO_AUTO_START keeps it from starting a watcher for us.
bool status_notifier_host_present(std::chrono::milliseconds timeout) {
  const auto bus = session_bus();
  if (!bus) return false;
  try {
    const auto args = Glib::VariantContainerBase::create_tuple(
        {Glib::Variant<Glib::ustring>::create(WATCHER),
         Glib::Variant<Glib::ustring>::create("IsStatusNotifierHostRegistered")});
    const auto reply =
        bus->call_sync(WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get", args, WATCHER,
                       static_cast<int>(timeout.count()), Gio::DBus::CALL_FLAGS_NO_AUTO_START);
    Glib::VariantBase boxed;
    reply.get_child(boxed, 0);
    const auto value =
        Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::VariantBase>>(boxed).get();
    return Glib::VariantBase::cast_dynamic<Glib::Variant<bool>>(value).get();
  } catch (const Glib::Error&) {
    return false;
  } catch (const std::bad_cast&) {
    return false;  // an answer of another type
  }
}

StatusNotifierHostWatch::StatusNotifierHostWatch(std::function<void()> on_host)
    : bus_(session_bus()) {
  if (!bus_) return;
  // GDBus delivers the signal on the main context of the thread that subscribed: ours.
  subscription_ =
      bus_->signal_subscribe([on_host = std::move(on_host)](
                                 const Glib::RefPtr<Gio::DBus::Connection>&, const Glib::ustring&,
                                 const Glib::ustring&, const Glib::ustring&, const Glib::ustring&,
                                 const Glib::VariantContainerBase&) { on_host(); },
                             "", WATCHER, "StatusNotifierHostRegistered", WATCHER_PATH);
}

StatusNotifierHostWatch::~StatusNotifierHostWatch() {
  if (bus_) bus_->signal_unsubscribe(subscription_);
}

}  // namespace rewindo::ui

/*
 * Sends one portal call over D-Bus and hands its outcome to a callback once: the Response signal,
 * a failed call or the timer, whichever comes first. The three share a reference-counted flight
 * state, and GLib keeps a handle to it for each, so a late callback finds valid memory but an
 * empty `done`. The constructor starts everything on the thread's default main context. The
 * blocking form runs a private context until the answer is there and GLib has let go.
 */
#include "core/portal_request.h"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <optional>

namespace rewindo {

namespace {

using Flight = PortalRequest::Flight;
// What GLib holds while a reply, a signal or the timer may still reach the request.
using Hold = std::shared_ptr<Flight>;

std::shared_ptr<GVariant> owned(GVariant* value) {
  return {value, [](GVariant* v) {
            if (v) g_variant_unref(v);
          }};
}

std::string error_text(GError* error) {
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return error->message;
}

}  // namespace

std::string next_handle_token() {
  static std::atomic<unsigned> count{0};
  return "rewindo_request" + std::to_string(++count);
}

// For the connection ":1.42" and the token "rewindo_request1" the path ends in
// "/request/1_42/rewindo_request1". The connection must be to a message bus, since others have no
// unique name.
std::string portal_request_path(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus);
  sender.erase(0, sender.find_first_not_of(':'));
  std::replace(sender.begin(), sender.end(), '.', '_');
  return std::string(PORTAL_PATH) + "/request/" + sender + "/" + token;
}

std::string portal_response_reason(unsigned code) {
  return code == 1 ? "recusado pelo usuário" : "cancelado (resposta " + std::to_string(code) + ")";
}

std::string portal_result_string(GVariant* results, const char* key) {
  const char* value = nullptr;
  // "&s" borrows the text from `results`, so it is copied on return; a value of another type also
  // gives "".
  if (results && g_variant_lookup(results, key, "&s", &value)) return value;
  return "";
}

struct PortalRequest::Flight {
  GDBusConnection* bus = nullptr;
  GCancellable* cancel = g_cancellable_new();
  guint response = 0;
  GSource* timer = nullptr;
  std::chrono::milliseconds timeout{};
  std::function<void(PortalAnswer)> done;

  ~Flight() {
    g_object_unref(cancel);
    g_object_unref(bus);
  }

  // Nothing more reaches `done`; what GLib holds comes back through the context.
  void stop() {
    done = nullptr;
    // The call still reports to on_reply, as cancelled, and its Hold is freed there.
    g_cancellable_cancel(cancel);
    if (response != 0) g_dbus_connection_signal_unsubscribe(bus, response);
    response = 0;
    if (timer) {
      g_source_destroy(timer);
      g_source_unref(timer);
    }
    timer = nullptr;
  }

  void answer(PortalAnswer a) {
    if (!done) return;
    // Moved out and stopped first, because `told` may destroy the request; a later event finds
    // `done` empty and is ignored.
    auto told = std::move(done);
    stop();
    told(std::move(a));
  }
};

namespace {

void on_response(GDBusConnection*, const char*, const char*, const char*, const char*,
                 GVariant* params, gpointer data) {
  Flight& flight = **static_cast<Hold*>(data);
  unsigned code = 0;
  GVariant* results = nullptr;
  // "@a{sv}" yields a new reference, which `owned` takes over and releases.
  g_variant_get(params, "(u@a{sv})", &code, &results);
  std::shared_ptr<GVariant> kept = owned(results);
  if (code == 0)
    flight.answer({kept, ""});
  else
    flight.answer({nullptr, portal_response_reason(code)});
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  // The call takes no destroy function, so its Hold is freed here on each way out.
  const std::unique_ptr<Hold> hold(static_cast<Hold*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) g_variant_unref(reply);
  if (!error) return;  // the answer comes as the Response
  if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    (*hold)->answer({nullptr, error_text(error)});
  g_error_free(error);
}

gboolean on_timeout(gpointer data) {
  Flight& flight = **static_cast<Hold*>(data);
  // Rounded up: 1500 ms reads as 2 s.
  const auto seconds = (flight.timeout.count() + 999) / 1000;
  flight.answer({nullptr, "sem resposta do portal em " + std::to_string(seconds) + " s"});
  return G_SOURCE_REMOVE;
}

void release(gpointer data) { delete static_cast<Hold*>(data); }

}  // namespace

PortalRequest::PortalRequest(GDBusConnection* bus, const PortalCall& call,
                             std::chrono::milliseconds timeout,
                             std::function<void(PortalAnswer)> done)
    : flight_(std::make_shared<Flight>()) {
  flight_->bus = G_DBUS_CONNECTION(g_object_ref(bus));
  flight_->timeout = timeout;
  flight_->done = std::move(done);
  const std::string token = next_handle_token();
  // Without the subscription in place first, a quick Response would be missed.
  flight_->response = g_dbus_connection_signal_subscribe(
      bus, PORTAL_SERVICE, "org.freedesktop.portal.Request", "Response",
      portal_request_path(bus, token).c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response,
      new Hold(flight_), release);
  flight_->timer = g_timeout_source_new(static_cast<guint>(timeout.count()));
  g_source_set_callback(flight_->timer, on_timeout, new Hold(flight_), release);
  g_source_attach(flight_->timer, g_main_context_get_thread_default());
  // `parameters` must put this token in the call's options, else the portal answers on a path
  // nobody listens to. The timer also covers the wait after the reply, which the call's own
  // time-out does not.
  g_dbus_connection_call(bus, PORTAL_SERVICE, PORTAL_PATH, call.interface, call.method,
                         call.parameters(token), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                         static_cast<int>(timeout.count()), flight_->cancel, on_reply,
                         new Hold(flight_));
}

PortalRequest::~PortalRequest() { flight_->stop(); }

// One count is ours; the others are Holds that GLib has not yet given back.
bool PortalRequest::lingering() const { return flight_.use_count() > 1; }

PortalAnswer ask_portal(GDBusConnection* bus, const PortalCall& call,
                        std::chrono::milliseconds timeout) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  std::optional<PortalAnswer> answer;
  {
    // By the second loop the answer has stopped the flight; running on lets the cancelled call and
    // the subscription free their Holds, which they could not do once the context is gone.
    PortalRequest request(bus, call, timeout, [&](PortalAnswer a) { answer = std::move(a); });
    while (!answer) g_main_context_iteration(context, TRUE);
    while (request.lingering()) g_main_context_iteration(context, TRUE);
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return std::move(*answer);
}

}  // namespace rewindo

// One request to the desktop's portal (org.freedesktop.portal.Desktop) and its answer. The
// portal answers on a Request object of its own, named after the caller's bus name and the
// request's handle token: its Response is subscribed before the call goes out, and a time-out
// ends the wait. GIO only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace rewindo {

// The portal's service name and its one object.
inline constexpr const char* PORTAL_SERVICE = "org.freedesktop.portal.Desktop";
inline constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";

struct PortalAnswer {
  // The results (a{sv}) when the portal granted the request; null otherwise.
  std::shared_ptr<GVariant> results;
  // Why not: the call's error, the response's code, or no answer in time.
  std::string failure;
  bool granted() const { return failure.empty(); }
};

struct PortalCall {
  const char* interface;
  const char* method;
  // The call's parameters, given the request's handle token for its options ("handle_token").
  std::function<GVariant*(const std::string& token)> parameters;
};

// A handle token no other request of this process uses.
std::string next_handle_token();
// The Request object the portal answers `token` on, for this connection's unique name.
std::string portal_request_path(GDBusConnection* bus, const std::string& token);
// A Response code other than 0 as the user reads it: 1 the user refused, others ended.
std::string portal_response_reason(unsigned code);
// The results vardict's string under `key`; "" when there is none.
std::string portal_result_string(GVariant* results, const char* key);

// A request in flight. Its answer comes once to `done`, on the main context that was the
// thread's default when it was made, unless the object goes first: then it never comes.
class PortalRequest {
 public:
  PortalRequest(GDBusConnection* bus, const PortalCall& call, std::chrono::milliseconds timeout,
                std::function<void(PortalAnswer)> done);
  ~PortalRequest();
  PortalRequest(const PortalRequest&) = delete;
  PortalRequest& operator=(const PortalRequest&) = delete;

  // The bus still holds something of the request (a reply or a subscription on its way to the
  // main context); the context must run until this is false before it goes.
  bool lingering() const;

  struct Flight;

 private:
  std::shared_ptr<Flight> flight_;
};

// A request on a main context of the calling thread's own, waited for: a worker's way.
PortalAnswer ask_portal(GDBusConnection* bus, const PortalCall& call,
                        std::chrono::milliseconds timeout);

}  // namespace rewindo

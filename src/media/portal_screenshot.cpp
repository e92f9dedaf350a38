/*
 * Asks the desktop's Screenshot portal for a picture over the session bus, turns the address in
 * its answer into a local path and moves that file to the caller's place. Failures travel back as
 * text, an empty string meaning success. The move makes a hard link first and falls back to a
 * copy, and both refuse a taken name.
 */
#include "media/portal_screenshot.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/portal_request.h"

namespace rewindo {

namespace {

using GFree = std::unique_ptr<char, decltype(&g_free)>;

// g_variant_new empties the builder and returns a floating reference, which the receiver must
// sink.
GVariant* screenshot_parameters(const std::string& token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
  return g_variant_new("(sa{sv})", "", &options);
}

std::string copy_then_remove(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  // copy_file refuses a target that exists.
  if (!std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, ec))
    return ec.message();
  // A failed removal is ignored: `to` is already whole, so the move counts as done and `from`
  // stays behind.
  std::filesystem::remove(from, ec);
  return "";
}

}  // namespace

std::optional<std::filesystem::path> local_file_of_uri(std::string_view uri) {
  const std::string text(uri);
  char* host = nullptr;
  GError* error = nullptr;
  const GFree name(g_filename_from_uri(text.c_str(), &host, &error), g_free);
  // The host is allocated apart from the name and stays null when the address has none, which
  // passes as local.
  const GFree host_owned(host, g_free);
  if (error) g_error_free(error);
  if (!name || (host && std::strcmp(host, "localhost") != 0)) return std::nullopt;
  return std::filesystem::path(name.get());
}

std::string move_without_overwriting(const std::filesystem::path& from,
                                     const std::filesystem::path& to) {
  // A second name fails on a taken one, where a rename would replace it.
  if (::link(from.c_str(), to.c_str()) == 0) {
    std::error_code ec;
    std::filesystem::remove(from, ec);
    return "";
  }
  const int error = errno;
  // With these errors a link cannot be made here but a copy may still work; a taken name gives
  // EEXIST, which is reported instead.
  if (error == EXDEV || error == EPERM || error == EOPNOTSUPP || error == EMLINK)
    return copy_then_remove(from, to);
  return std::strerror(error);
}

std::string take_portal_screenshot(const std::filesystem::path& file,
                                   std::chrono::milliseconds timeout) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string why = error->message;
    g_error_free(error);
    return why;
  }
  const PortalAnswer answer = ask_portal(
      bus, {"org.freedesktop.portal.Screenshot", "Screenshot", screenshot_parameters}, timeout);
  g_object_unref(bus);
  if (!answer.granted()) return answer.failure;
  const std::string uri = portal_result_string(answer.results.get(), "uri");
  const auto taken = local_file_of_uri(uri);
  if (!taken) return "endereço de arquivo inesperado: " + uri;
  return move_without_overwriting(*taken, file);
}

}  // namespace rewindo

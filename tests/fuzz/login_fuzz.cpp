// The login's readers of rclone's authorization output, with any output. The token found is an
// object taken from it; each line's address is a run of that line holding "/auth" and never the
// token; the output without the token holds neither the token nor its longer values. The first
// byte also cuts the rest into a text and a secret of any form, which never shows afterwards.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/provider_login.h"
#include "core/json_file.h"
#include "fuzz/fuzz_check.h"

namespace {

using rewindo::Json;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

void check_address(std::string_view line, const std::optional<std::string>& token) {
  const auto address = rewindo::find_auth_address(line);
  if (!address) return;
  FUZZ_CHECK(contains(line, *address));
  FUZZ_CHECK(address->starts_with("http://") || address->starts_with("https://"));
  FUZZ_CHECK(contains(*address, "/auth"));
  FUZZ_CHECK(address->find_first_of(" \t\n\r\f\v\"'") == std::string::npos);
  FUZZ_CHECK(!token || !contains(*address, *token));
}

void check_without(const std::string& text, const std::string& token) {
  const std::string clean = rewindo::without_token(text, token);
  FUZZ_CHECK(token.empty() || !contains(clean, token));
  const Json parsed = Json::parse(token, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return;
  for (const auto& value : parsed)
    if (value.is_string() && value.get_ref<const std::string&>().size() >= 8)
      FUZZ_CHECK(!contains(clean, value.get_ref<const std::string&>()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string output(reinterpret_cast<const char*>(data), size);
  const auto token = rewindo::find_token(output);
  if (token) {
    FUZZ_CHECK(token->size() >= 2 && token->front() == '{' && token->back() == '}');
    FUZZ_CHECK(contains(output, *token));
    check_without(output, *token);
  }
  for (size_t start = 0; start <= output.size();) {
    const size_t end = std::min(output.find('\n', start), output.size());
    check_address(std::string_view(output).substr(start, end - start + (end < output.size())),
                  token);
    start = end + 1;
  }
  if (size > 1) {
    const size_t cut = 1 + data[0] % (size - 1);
    check_without(output.substr(cut), output.substr(1, cut - 1));
  }
  return 0;
}

#include "core/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/locale_guard.h"

namespace rewindo {
namespace {

// What a user types into a number field under the users' locale: a decimal comma or point is
// read and rounded; exponents, letters and empty text are no number.
TEST(WholeNumber, TypedTextIsReadOrRefused) {
  test::PtBrLocale locale;
  ASSERT_TRUE(locale.ok()) << "pt_BR.UTF-8 is not generated";
  const std::pair<std::string, std::optional<long long>> cases[] = {
      {"30", 30},
      {" 45 ", 45},
      {"007", 7},
      {"300.7", 301},
      {"300,7", 301},
      {"12,5", 13},
      {"12,49", 12},
      {"0,4", 0},
      {"-5", -5},
      {"-2,5", -3},
      {"+8", 8},
      {"9223372036854775807", 9223372036854775807LL},
      {"1e9", std::nullopt},
      {"1E9", std::nullopt},
      {"abc", std::nullopt},
      {"12abc", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-", std::nullopt},
      {"5,", std::nullopt},
      {",5", std::nullopt},
      {"1.000,5", std::nullopt},
      {"1 000", std::nullopt},
      {"0x10", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"9223372036854775807,5", std::nullopt},
  };
  for (const auto& [text, number] : cases) EXPECT_EQ(read_whole_number(text), number) << text;
}

TEST(OneLine, ControlCharactersAreWrittenAsEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"shift + F8", "shift + F8"},
      {"shift +\nF8", R"(shift +\nF8)"},
      {"a\r\nb\tc", R"(a\r\nb\tc)"},
      {"\x1b[0m\x7f", R"(\x1b[0m\x7f)"},
      {"Ação", "Ação"},
      {"", ""},
  };
  for (const auto& [text, line] : cases) EXPECT_EQ(one_line(text), line) << text;
}

}  // namespace
}  // namespace rewindo

#include "media/duration.h"

#include <gtest/gtest.h>

#include "support/locale_guard.h"

namespace rewindo {
namespace {

TEST(ParseDuration, SecondsFromFfprobeOutput) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"12.345000\n", 12.345},
      {"3599.500000", 3599.5},
      {"0.400000", 0.4},
      {"86400001", 86400001},
      {"1000000000", std::nullopt},  // no file is a billion seconds long
      {"N/A\n", std::nullopt},
      {"", std::nullopt},
      {"12,5", std::nullopt},
      {"-5.000000", std::nullopt},
      {"-0.2", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"48888888888888888888888888888888888888888888888888887", std::nullopt},
  };
  for (const auto& [out, seconds] : cases) EXPECT_EQ(parse_duration(out), seconds) << out;
}

TEST(ParseDuration, ReadsThePointUnderTheUsersLocale) {
  test::PtBrLocale pt_br;
  ASSERT_TRUE(pt_br.ok()) << "pt_BR.UTF-8 is not generated on this machine";
  EXPECT_EQ(parse_duration("12.345000"), 12.345);
}

}  // namespace
}  // namespace rewindo

/*
 * Runs tables of inputs and expected texts through the byte, duration and speed formatters, once
 * under the C locale and once under a Brazilian one. Each test hands a table function to
 * in_locale, which sets the process-wide locale, runs the table and puts C back. Byte texts keep a
 * decimal point and speeds a decimal comma under both, so a formatter that followed the locale
 * would fail one of the runs.
 */
#include "core/format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

namespace rewindo {
namespace {

// The two expected texts differ by rule: human_bytes goes on to PB, accepts only whole numbers in
// strings and otherwise answers "?", while human_size stops at TB, reads decimals in strings and
// answers an empty text.
struct ByteCase {
  Json input;
  const char* bytes;
  const char* size;
};

const double P5 = std::pow(1024.0, 5), P6 = std::pow(1024.0, 6);

// Runs the check under the locale (as GTK sets it from the environment), then restores "C".
void in_locale(const char* name, void (*check)()) {
  // A missing locale ends this call alone; the caller's loop goes on to the next name.
  ASSERT_NE(std::setlocale(LC_ALL, name), nullptr)
      << name << " is missing: scripts/deps.sh test generates it";
  SCOPED_TRACE(name);
  check();
  std::setlocale(LC_ALL, "C");
}

// Our users' locale writes "1,2" and reads "12,345": the texts must not follow it.
constexpr const char* LOCALES[] = {"C", "pt_BR.UTF-8"};

void byte_table() {
  // For 1382.4, human_bytes drops the fraction first (1382 / 1024 = 1.3496, so 1.3) where
  // human_size divides it whole (1.35, so 1.4). The unit is chosen before rounding: 1048575 is one
  // short of 1 MB and stays 1024.0 KB.
  const ByteCase cases[] = {
      {0, "0 B", "0 B"},
      {1023, "1023 B", "1023 B"},
      {1024, "1.0 KB", "1.0 KB"},
      {1280, "1.2 KB", "1.2 KB"},
      {1536, "1.5 KB", "1.5 KB"},
      {1048575, "1024.0 KB", "1024.0 KB"},
      {1048576, "1.0 MB", "1.0 MB"},
      {static_cast<long long>(P5), "1.0 PB", "1024.0 TB"},
      {static_cast<long long>(P6), "1024.0 PB", "1048576.0 TB"},
      {1382.4, "1.3 KB", "1.4 KB"},
      {12.7, "12 B", "12 B"},
      {1023.9, "1023 B", "1023 B"},
      {-5, "-5 B", "-5 B"},
      {-0.5, "0 B", "0 B"},
      {"-0.4", "?", "0 B"},
      {"-0", "0 B", "0 B"},
      {"+7", "7 B", "7 B"},
      {"1e3", "?", "1000 B"},
      {"1,5", "?", ""},
      {"+-5", "?", ""},
      {"inf", "?", ""},
      {"2048", "2.0 KB", "2.0 KB"},
      {" 2048 ", "2.0 KB", "2.0 KB"},
      {"12.5", "?", "12 B"},
      {"abc", "?", ""},
      {Json(), "?", ""},
      {Json::array(), "?", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(human_bytes(c.input), c.bytes) << c.input.dump();
    EXPECT_EQ(human_size(c.input), c.size) << c.input.dump();
  }
}

void duration_table() {
  // Seconds are rounded before they are split, so 59.5 becomes 60 and carries into 1:00, while
  // 60.5 ties down to the even 60. Below zero the split floors: -5 is minute -1 plus 55 seconds.
  const std::pair<Json, const char*> cases[] = {
      {0, "0:00"},         {0.5, "0:00"},        {1.5, "0:02"},       {2.5, "0:02"},
      {5.4, "0:05"},       {59.4, "0:59"},       {59.5, "1:00"},      {60.5, "1:00"},
      {61.5, "1:02"},      {3599.4, "59:59"},    {3599.5, "1:00:00"}, {3661, "1:01:01"},
      {36000, "10:00:00"}, {359999, "99:59:59"}, {-5, "-1:55"},       {"12.345000", "0:12"},
      {"N/A", ""},         {Json(), ""},         {"inf", ""},         {-0.4, "0:00"},
      {"-0.2", "0:00"},    {"12,345000", ""},    {" 61.5 ", "1:02"},  {".5e1", "0:05"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(human_dur(input), expected) << input.dump();
}

void speed_table() {
  // Negative, NaN and infinite values count as zero.
  const std::pair<double, const char*> cases[] = {
      {0, "0 B/s"},           {999, "999 B/s"},          {1536, "1,5 KB/s"},
      {3355443, "3,2 MB/s"},  {1073741824, "1,0 GB/s"},  {-1, "0 B/s"},
      {std::nan(""), "0 B/s"}, {HUGE_VAL, "0 B/s"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(human_speed(input), expected) << input;
    EXPECT_EQ(human_size_comma(input) + "/s", expected) << input;  // the library limit's sizes
  }
}

TEST(Format, ByteFormattersFollowTheirTablesInEveryLocale) {
  for (const char* name : LOCALES) in_locale(name, byte_table);
}

TEST(Format, SpeedsAndSizesTakeADecimalCommaInEveryLocale) {
  for (const char* name : LOCALES) in_locale(name, speed_table);
}

TEST(Format, DurationsRoundHalvesToEvenInEveryLocale) {
  for (const char* name : LOCALES) in_locale(name, duration_table);
}

}  // namespace
}  // namespace rewindo

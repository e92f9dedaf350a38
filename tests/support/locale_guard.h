// Runs a test under the users' locale (pt_BR.UTF-8, whose decimal separator is a comma) and
// puts the C locale back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <clocale>

namespace rewindo::test {

class PtBrLocale {
 public:
  PtBrLocale() : ok_(std::setlocale(LC_ALL, "pt_BR.UTF-8") != nullptr) {}
  ~PtBrLocale() { std::setlocale(LC_ALL, "C"); }
  // False when the locale is not generated on this machine (scripts/deps.sh generates it).
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

}  // namespace rewindo::test

// The property a fuzz target asserts: a violation stops the run as a crash would, and says which.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace rewindo::fuzz {

[[noreturn]] inline void violated(const char* property, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property violated: %s\n", file, line, property);
  std::abort();
}

}  // namespace rewindo::fuzz

#define FUZZ_CHECK(property) \
  ((property) ? void(0) : ::rewindo::fuzz::violated(#property, __FILE__, __LINE__))

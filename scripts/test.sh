#!/usr/bin/env bash
# Installs what is missing, builds, checks the names with clang-tidy, and runs every test: the
# whole suite under AddressSanitizer, then the plain C++ half under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
jobs="$(nproc)"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DREWINDO_SANITIZE=address
cmake --build build-asan -j"$jobs"
# Names follow .clang-tidy; any finding fails the run.
run-clang-tidy -p build-asan -j"$jobs" -quiet "$PWD/src/" >build-asan/clang-tidy.log 2>&1 ||
  { grep -E "warning|error" build-asan/clang-tidy.log; exit 1; }
(cd build-asan && ctest --output-on-failure -j"$jobs")

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DREWINDO_SANITIZE=thread -DREWINDO_BUILD_UI=OFF
cmake --build build-tsan -j"$jobs"
(cd build-tsan && ctest --output-on-failure -j"$jobs" -L plain)

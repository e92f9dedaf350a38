#!/usr/bin/env bash
# Installs what is missing, builds, checks the names with clang-tidy, and runs every test: the
# Debian package with its validators, the whole suite under AddressSanitizer (the unpacked
# package included), the plain C++ half under ThreadSanitizer, then the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
jobs="$(nproc)"

# The package: a hardened Release build, stripped, checked by lintian and the desktop validators.
cmake -S . -B build-pkg -DCMAKE_BUILD_TYPE=Release -DREWINDO_HARDEN=ON -DBUILD_TESTING=OFF
cmake --build build-pkg -j"$jobs"
rm -f build-pkg/rewindo_*.deb
(cd build-pkg && cpack)
deb="$(ls "$PWD"/build-pkg/rewindo_*.deb)"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"
for entry in "$tree"/usr/share/applications/*.desktop; do
  out="$(desktop-file-validate "$entry" 2>&1)"
  [[ -z "$out" ]] || { echo "$out"; exit 1; }
done
appstreamcli validate --no-net --strict "$tree"/usr/share/metainfo/*.metainfo.xml
appstreamcli validate-tree --no-net --strict "$tree"
lintian --fail-on error,warning "$deb"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DREWINDO_SANITIZE=address -DREWINDO_DEB="$deb"
cmake --build build-asan -j"$jobs"
# Names follow .clang-tidy; any finding fails the run.
run-clang-tidy -p build-asan -j"$jobs" -quiet "$PWD/src/" >build-asan/clang-tidy.log 2>&1 ||
  { grep -E "warning|error" build-asan/clang-tidy.log; exit 1; }
(cd build-asan && ctest --output-on-failure -j"$jobs")

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DREWINDO_SANITIZE=thread -DREWINDO_BUILD_UI=OFF
cmake --build build-tsan -j"$jobs"
(cd build-tsan && ctest --output-on-failure -j"$jobs" -L plain)

# Fuzz targets (clang): each runs for a short fixed time on a copy of its seed corpus.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREWINDO_FUZZ=ON \
  -DREWINDO_BUILD_UI=OFF -DBUILD_TESTING=OFF
cmake --build build-fuzz -j"$jobs" --target fuzz
for seeds in tests/fuzz/corpus/*/; do
  name="$(basename "$seeds")"
  work="$(mktemp -d)"
  mkdir "$work/corpus" "$work/home"
  cp "$seeds"* "$work/corpus/"
  HOME="$work/home" TMPDIR="$work/home" build-fuzz/fuzz/"$name" \
    -max_total_time="${FUZZ_SECONDS:-20}" -print_final_stats=1 "$work/corpus" 2>&1 |
    grep -E '^(stat::number_of_executed_units|Done|==[0-9]+== ?ERROR)|property violated' |
    sed "s/^/$name: /"
  rm -rf "$work"
done

#!/usr/bin/env bash
# Installs what is missing, builds, checks the names with clang-tidy, and runs every test: the
# Debian package with its validators, the whole suite under AddressSanitizer (the unpacked
# package included), the plain C++ half under ThreadSanitizer, then the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
jobs="$(nproc)"
# Ninja schedules every target's files on one graph, so no processor waits for another target's
# header; the sanitizer and fuzz builds keep line tables only (-g1), all their reports need.
generator=(-G Ninja)
lines_only=(-DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1)
# Each stage's time, on the way.
started="$SECONDS"
stage() { echo "== $1 ($((SECONDS - started)) s in)"; }

stage "package"

# The package: a hardened Release build, stripped, checked by lintian and the desktop validators.
cmake -S . -B build-pkg "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DREWINDO_HARDEN=ON \
  -DBUILD_TESTING=OFF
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

# Names follow .clang-tidy; any finding fails the run. Its compile commands come from a configure
# without precompiled headers (clang cannot read GCC's): it needs no build of its own beyond the
# generated Wayland protocol headers.
stage "clang-tidy"
cmake -S . -B build-tidy "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DREWINDO_PCH=OFF \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build build-tidy --target wayland_protocols >/dev/null
run-clang-tidy -p build-tidy -j"$jobs" -quiet "$PWD/src/" >build-tidy/clang-tidy.log 2>&1 ||
  { grep -E "warning|error" build-tidy/clang-tidy.log; exit 1; }

stage "AddressSanitizer"
cmake -S . -B build-asan "${generator[@]}" "${lines_only[@]}" -DCMAKE_BUILD_TYPE=Debug \
  -DREWINDO_SANITIZE=address -DREWINDO_DEB="$deb"
cmake --build build-asan -j"$jobs"
(cd build-asan && ctest --output-on-failure -j"$jobs")

stage "ThreadSanitizer"
# The benchmarks were built with AddressSanitizer; they are not run here.
cmake -S . -B build-tsan "${generator[@]}" "${lines_only[@]}" -DCMAKE_BUILD_TYPE=Debug \
  -DREWINDO_SANITIZE=thread -DREWINDO_BUILD_UI=OFF -DREWINDO_BENCH=OFF
cmake --build build-tsan -j"$jobs"
(cd build-tsan && ctest --output-on-failure -j"$jobs" -L plain)

# Fuzz targets (clang): each runs for a short fixed time on a copy of its seed corpus, as many
# at once as there are processors.
stage "fuzz"
CC=clang CXX=clang++ cmake -S . -B build-fuzz "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DREWINDO_FUZZ=ON -DREWINDO_BUILD_UI=OFF -DBUILD_TESTING=OFF
cmake --build build-fuzz -j"$jobs" --target fuzz
fuzz() {
  local name work
  name="$(basename "$1")"
  work="$(mktemp -d)"
  mkdir "$work/corpus" "$work/home"
  cp "$1"/* "$work/corpus/"
  HOME="$work/home" TMPDIR="$work/home" build-fuzz/fuzz/"$name" \
    -max_total_time="${FUZZ_SECONDS:-20}" -print_final_stats=1 "$work/corpus" >"$work/log" 2>&1 ||
    { sed "s/^/$name: /" "$work/log"; rm -rf "$work"; return 1; }
  grep -E '^(stat::number_of_executed_units|Done)' "$work/log" | sed "s/^/$name: /"
  rm -rf "$work"
}
running=()
for seeds in tests/fuzz/corpus/*/; do
  fuzz "${seeds%/}" &
  running+=("$!")
  if ((${#running[@]} == jobs)); then
    wait "${running[0]}"
    running=("${running[@]:1}")
  fi
done
for pid in "${running[@]}"; do wait "$pid"; done
stage "done"

#!/usr/bin/env bash
# Installs the Debian packages Rewindo needs. "run" brings what the program uses at run time,
# "test" adds the real parts the test suite drives (X server, window manager, key presses, rclone).
set -euo pipefail

BUILD_PKGS=(build-essential cmake pkg-config libgtkmm-3.0-dev nlohmann-json3-dev libx11-6 libx11-dev)
RUN_PKGS=(flatpak xbindkeys ffmpeg x11-utils x11-xserver-utils rclone libnotify-bin xdg-utils)
TEST_PKGS=(libgtest-dev googletest xvfb openbox xdotool wmctrl xterm dbus python3 procps
  clang-tidy imagemagick)

want=("${BUILD_PKGS[@]}" "${RUN_PKGS[@]}")
if [[ "${1:-run}" == test ]]; then
  want+=("${TEST_PKGS[@]}")
fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

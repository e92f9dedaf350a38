#!/usr/bin/env bash
# Installs the Debian packages Rewindo needs. "run" brings what the program uses at run time,
# "test" adds the real parts the test suite drives (X server, window manager, key presses, rclone,
# an XEmbed tray and a StatusNotifier watcher and host, a headless Wayland desktop with XWayland,
# PipeWire and the desktop portals, a headless KWin, and node to run the KWin script under both
# Plasma APIs),
# the tools that build and check the Debian package, clang for the fuzz targets, and generates
# the pt_BR.UTF-8 locale that the formatting tests use.
set -euo pipefail

BUILD_PKGS=(build-essential cmake pkg-config libgtkmm-3.0-dev
  libayatana-appindicator3-dev nlohmann-json3-dev libx11-6 libx11-dev libxtst-dev libwayland-dev
  libwayland-bin)
RUN_PKGS=(flatpak xbindkeys ffmpeg x11-utils x11-xserver-utils rclone libnotify-bin xdg-utils)
TEST_PKGS=(ninja-build libgtest-dev googletest xvfb openbox xdotool wmctrl xterm dbus python3 procps
  locales clang libclang-rt-14-dev dpkg-dev lintian desktop-file-utils appstream librsvg2-bin
  clang-tidy imagemagick trayer haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils
  libglib2.0-bin sway xwayland pipewire xdg-desktop-portal xdg-desktop-portal-wlr
  xdg-desktop-portal-gtk grim foot kwin-wayland nodejs)

SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO="sudo"

want=("${BUILD_PKGS[@]}" "${RUN_PKGS[@]}")
if [[ "${1:-run}" == test ]]; then
  want+=("${TEST_PKGS[@]}")
fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Our users' locale, in which the formatting tests also run.
if [[ "${1:-run}" == test ]] && ! locale -a 2>/dev/null | grep -qix 'pt_BR.utf8'; then
  if grep -q '^# *pt_BR.UTF-8 UTF-8' /etc/locale.gen; then
    $SUDO sed -i 's/^# *pt_BR.UTF-8 UTF-8/pt_BR.UTF-8 UTF-8/' /etc/locale.gen
  elif ! grep -q '^pt_BR.UTF-8 UTF-8' /etc/locale.gen; then
    echo 'pt_BR.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen
fi

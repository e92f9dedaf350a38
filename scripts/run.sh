#!/usr/bin/env bash
# Installs what is missing, builds, and starts Rewindo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run
# The recorder itself comes from Flathub; without it Rewindo explains what to install.
recorder=com.dec05eba.gpu_screen_recorder
if ! flatpak info "$recorder" >/dev/null 2>&1; then
  if ! flatpak remote-add --user --if-not-exists flathub \
      https://dl.flathub.org/repo/flathub.flatpakrepo ||
    ! timeout 600 flatpak install -y --user flathub "$recorder"; then
    echo "run.sh: GPU Screen Recorder could not be installed now (no network?)." >&2
    echo "run.sh: Rewindo will say so; later run: flatpak install --user flathub $recorder" >&2
  fi
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build -j"$(nproc)"
exec build/rewindo "$@"

#!/usr/bin/env bash
# Installs what is missing, builds, and starts Rewindo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run
# The recorder itself comes from Flathub; without it Rewindo explains what to install.
if ! flatpak info com.dec05eba.gpu_screen_recorder >/dev/null 2>&1; then
  timeout 600 flatpak install -y --user flathub com.dec05eba.gpu_screen_recorder || true
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build -j"$(nproc)"
exec build/rewindo "$@"

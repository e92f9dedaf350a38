#!/usr/bin/env bash
# Renders the theme icons from data/icons/rewindo.svg (needs rsvg-convert, package librsvg2-bin).
# The PNGs are kept in the repository so that building needs no image tools.
set -euo pipefail
cd "$(dirname "$0")/../data/icons"
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" -o "rewindo-$size.png" rewindo.svg
done

#!/usr/bin/env bash
# Installs what is missing, builds, and starts Kolvane in data/ (it keeps its files in its
# current directory). Without a sound card it runs on the simulated bench card.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
kolvane_install_deps
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
kolvane_refresh_moc build
cmake --build build -j "$(nproc)" --target kolvane
mkdir -p data
cd data
exec ../build/main/kolvane "$@"

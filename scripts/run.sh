#!/usr/bin/env bash
# Installs what is missing, builds Corvane and starts it on the bundled data folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TESTS=OFF -DCORVANE_BENCH=OFF
cmake --build build -j"$(nproc)"
# The executable finds data/ as "../../../data/" from its own folder.
exec bin/build/linux/Corvane

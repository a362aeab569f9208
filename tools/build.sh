#!/usr/bin/env bash
# Configures and builds Homilux (and its tests) into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${HOMILUX_BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR"

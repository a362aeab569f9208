#!/usr/bin/env bash
# Sets up, builds and starts Homilux.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/build.sh
exec "${HOMILUX_BUILD_DIR:-build}/homilux" "$@"

#!/usr/bin/env bash
# The page tests: the real app under WebKitWebDriver, driven by selenium (tests/page/).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${1:-${HOMILUX_BUILD_DIR:-build}}
export HOMILUX_BUILD_DIR=$(realpath "$BUILD_DIR")
exec /usr/bin/python3 -m pytest -p no:cacheprovider -q tests/page

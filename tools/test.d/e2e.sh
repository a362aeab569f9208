#!/usr/bin/env bash
# End-to-end: the real app under WebKitWebDriver, driven through the page's bridge.
# Usage: tools/test.d/e2e.sh [BUILD_DIR]  (needs DISPLAY and a D-Bus session; tools/test.sh
# provides both).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${1:-${HOMILUX_BUILD_DIR:-build}}
exec python3 tools/test.d/e2e_webdriver.py "$(realpath "$BUILD_DIR")/homilux"

#!/usr/bin/env bash
# Runs page tests (tests/page/) against an existing build, in the real window under
# WebKitWebDriver: tools/page-test.sh [pytest arguments...], e.g.
#   tools/page-test.sh tests/page/test_shell.py -x -q
# The build folder is HOMILUX_BUILD_DIR (default build/). Starts Xvfb and D-Bus when needed.
set -euo pipefail
cd "$(dirname "$0")/.."
export HOMILUX_BUILD_DIR=$(realpath "${HOMILUX_BUILD_DIR:-build}")
source tools/test-env.sh
[ $# -gt 0 ] || set -- tests/page
# Debian's python (its selenium and pytest), whatever python3 comes first on the PATH. Not
# exec'd: the display and session started above are stopped when this script exits.
/usr/bin/python3 -m pytest -p no:cacheprovider "$@"

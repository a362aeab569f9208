#!/usr/bin/env bash
# Sets up, builds and runs every test: the native test programs (ctest), then (tools/test.d/)
# the unit tests of the page's pure modules under Node and the page and end-to-end tests in the
# real window. Starts what the tests need when it is
# not there: a virtual display (Xvfb), a D-Bus session and an unlocked keyring.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/build.sh
BUILD_DIR=${HOMILUX_BUILD_DIR:-build}
source tools/test-env.sh

for t in tools/test-setup.d/*.sh; do
  [ -e "$t" ] || continue
  bash "$t"
done
status=0
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" "$@" || status=$?
for t in tools/test.d/*.sh; do
  [ -e "$t" ] || continue
  echo "== $t"
  bash "$t" "$BUILD_DIR" || status=1
done
exit $status

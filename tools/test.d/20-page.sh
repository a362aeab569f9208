#!/usr/bin/env bash
# The page tests: the real app under WebKitWebDriver, driven by selenium (tests/page/).
# The test files are shared out over HOMILUX_PAGE_SHARDS runs side by side (2 unless told),
# largest first to the lightest run; each run has a display, a D-Bus session and a keyring of
# its own (tools/page-test.sh starts them), so no run sees another's windows or stored key.
# Each run's report is printed whole when it ends. A run still going after 40 minutes (a web
# view that stopped answering holds its test for good) is stopped and counts as failed.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${1:-${HOMILUX_BUILD_DIR:-build}}
export HOMILUX_BUILD_DIR=$(realpath "$BUILD_DIR")
shards=${HOMILUX_PAGE_SHARDS:-2}
[[ "$shards" =~ ^[1-9][0-9]*$ ]] || { echo "HOMILUX_PAGE_SHARDS must be a whole number above 0" >&2; exit 2; }

declare -a files load
for ((k = 0; k < shards; k++)); do files[k]=""; load[k]=0; done
while read -r size file; do
  lightest=0
  for ((k = 1; k < shards; k++)); do ((load[k] < load[lightest])) && lightest=$k; done
  files[lightest]+=" $file"
  load[lightest]=$((load[lightest] + size))
done < <(find tests/page -maxdepth 1 -name 'test_*.py' -printf '%s %p\n' | sort -k1,1nr -k2)

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
declare -a pids
for ((k = 0; k < shards; k++)); do
  [ -n "${files[k]}" ] || continue
  # shellcheck disable=SC2086  # the file list is split on purpose
  env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u DBUS_SESSION_BUS_PID -u HOMILUX_TEST_KEYRING \
    timeout --kill-after=30 2400 bash tools/page-test.sh -q ${files[k]} >"$logs/$k.txt" 2>&1 &
  pids[k]=$!
done
status=0
for k in "${!pids[@]}"; do
  code=0
  wait "${pids[k]}" || code=$?
  echo "== page tests, run $((k + 1)) of $shards:${files[k]}"
  cat "$logs/$k.txt"
  ((code == 124 || code == 137)) && echo "page tests, run $((k + 1)): stopped after 40 minutes"
  ((code == 0)) || status=1
done
exit $status

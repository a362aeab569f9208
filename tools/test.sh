#!/usr/bin/env bash
# Sets up, builds and runs every test. Starts what the tests need when it is not there: a
# virtual display (Xvfb), a D-Bus session and an unlocked keyring for the credential store.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/build.sh
BUILD_DIR=${HOMILUX_BUILD_DIR:-build}

cleanup=()
on_exit() { for pid in "${cleanup[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap on_exit EXIT

if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    cleanup+=($!)
    export DISPLAY=":$n"
    break
  done
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${DISPLAY#:}" ] && break; sleep 0.1; done
fi

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  eval "$(dbus-launch --sh-syntax)"
  cleanup+=("$DBUS_SESSION_BUS_PID")
  # An unlocked login keyring, so the Secret Service answers without a prompt.
  export GNOME_KEYRING_CONTROL GNOME_KEYRING_PID
  eval "$(printf 'homilux-test\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)" || true
  [ -n "${GNOME_KEYRING_PID:-}" ] && cleanup+=("$GNOME_KEYRING_PID")
fi

export NO_AT_BRIDGE=1
# Test fixtures that take a while to make (tools built for the tests) are made here, once,
# into a cache outside the repository.
export HOMILUX_TEST_TOOLS=${HOMILUX_TEST_TOOLS:-${XDG_CACHE_HOME:-$HOME/.cache}/homilux-test-tools}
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

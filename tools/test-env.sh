# Sourced by the test commands: starts what the tests need when it is not there — a virtual
# display (Xvfb), a D-Bus session and an unlocked keyring for the credential store — and stops
# it again when the calling script exits.
_test_env_cleanup=()
_test_env_keyring=""
_test_env_exit() {
  for pid in "${_test_env_cleanup[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "$_test_env_keyring" ] && rm -rf "$_test_env_keyring"
  return 0
}
trap _test_env_exit EXIT

if [ -z "${DISPLAY:-}" ]; then
  # Xvfb picks a free display itself and writes its number once it takes connections, so
  # test runs started side by side never share a display.
  _test_env_display=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$_test_env_display" >/dev/null 2>&1 &
  _test_env_cleanup+=($!)
  for _ in $(seq 300); do grep -q '^[0-9][0-9]*$' "$_test_env_display" 2>/dev/null && break; sleep 0.1; done
  export DISPLAY=":$(head -n 1 "$_test_env_display")"
  rm -f "$_test_env_display"
fi

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  eval "$(dbus-launch --sh-syntax)"
  _test_env_cleanup+=("$DBUS_SESSION_BUS_PID")
  # An unlocked keyring, so the Secret Service answers without a prompt: the password on
  # standard input creates and unlocks the login keyring, in a folder of its own so that an
  # existing keyring with another password cannot leave it locked. It runs in the foreground
  # (in the background of this script) so that it can be stopped with the rest.
  _test_env_keyring=$(mktemp -d)
  # Its control socket lies in that folder too, so keyrings of runs side by side stay apart.
  mkdir -m 700 "$_test_env_keyring/run"
  printf 'homilux-test\n' | XDG_DATA_HOME="$_test_env_keyring" XDG_RUNTIME_DIR="$_test_env_keyring/run" \
    gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  _test_env_cleanup+=($!)
  # Tests may store and remove the application's item only in this throw-away keyring.
  export HOMILUX_TEST_KEYRING=1
  for _ in $(seq 50); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break
    sleep 0.1
  done
fi

export NO_AT_BRIDGE=1
# Test fixtures that take a while to make (tools built for the tests) are made here, once,
# into a cache outside the repository.
export HOMILUX_TEST_TOOLS=${HOMILUX_TEST_TOOLS:-${XDG_CACHE_HOME:-$HOME/.cache}/homilux-test-tools}

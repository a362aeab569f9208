#!/usr/bin/env bash
# Installs what building, running and testing Homilux needs on Debian 12, skipping what is
# already present, then builds the data files the application reads (Bible texts).
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # build
  cmake ninja-build pkg-config g++ python3
  nlohmann-json3-dev libsimdjson-dev libfmt-dev libssl-dev libicu-dev libbrotli-dev
  libsodium-dev libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libsecret-1-dev libfontconfig-dev
  # run
  ffmpeg curl gstreamer1.0-libav gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  # Bible data
  sword-text-kjv libsword-utils
  # tests
  googletest libgtest-dev xvfb xauth dbus dbus-x11 gnome-keyring webkit2gtk-driver
  espeak-ng sox xdotool fonts-dejavu-core python3-gi
  # overlay fonts: metric-compatible stand-ins for the font menu's Georgia/Palatino/Times/
  # Helvetica/Avenir choices, and Inter for captions and the branding text
  fonts-liberation2 fonts-urw-base35 fonts-texgyre fonts-inter
  # page tests: selenium and pytest of Debian's python; node for the unit tests of the page's
  # pure modules and the syntax check of its joined scripts
  python3-selenium python3-pytest nodejs
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Data the application reads but that is not kept in the repository.
for script in tools/setup.d/*.sh; do
  [ -e "$script" ] || continue
  bash "$script"
done

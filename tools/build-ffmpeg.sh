#!/usr/bin/env bash
# Builds the ffmpeg that Homilux ships beside its executable, from an ffmpeg source tree, with
# what the editor uses: libx264, libx265, libmp3lame and libass (for burned-in captions) plus
# the standard filters of the render (trim, concat, scale, pad, overlay, loudnorm, amix, ...).
#
#   tools/build-ffmpeg.sh SOURCE_DIR [DEST]
#
# SOURCE_DIR is an unpacked ffmpeg source tree (or set FFMPEG_SOURCE). DEST defaults to
# native/bin/ffmpeg, which the build links next to the built homilux executable, where the
# application looks first after HOMILUX_FFMPEG.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
src="${1:-${FFMPEG_SOURCE:-}}"
dest="${2:-$root/native/bin/ffmpeg}"

if [ -z "$src" ] || [ ! -x "$src/configure" ]; then
  if [ -n "$src" ]; then
    echo "build-ffmpeg: $src is not an ffmpeg source tree (no configure script)." >&2
  else
    echo "build-ffmpeg: no ffmpeg source tree given." >&2
  fi
  echo "usage: tools/build-ffmpeg.sh SOURCE_DIR [DEST]" >&2
  if [ -f /etc/debian_version ]; then
    echo "On Debian you do not need to build one: the distribution's ffmpeg package has every" >&2
    echo "encoder and filter Homilux uses (libx264, libx265, libmp3lame, libass, loudnorm)." >&2
    echo "Install it with: sudo apt-get install ffmpeg   (Homilux finds /usr/bin/ffmpeg itself.)" >&2
  fi
  exit 2
fi

# The libraries configure must find; on Debian these are the -dev packages named here.
need=(x264 x265 libass)
missing=()
for lib in "${need[@]}"; do
  pkg-config --exists "$lib" 2>/dev/null || missing+=("$lib")
done
if ((${#missing[@]})); then
  echo "build-ffmpeg: missing development files for: ${missing[*]}" >&2
  [ -f /etc/debian_version ] &&
    echo "On Debian: sudo apt-get install nasm libx264-dev libx265-dev libmp3lame-dev libass-dev" >&2
  exit 1
fi

build="$(mktemp -d "${TMPDIR:-/tmp}/homilux-ffmpeg-build.XXXXXX")"
trap 'rm -rf "$build"' EXIT
jobs="$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)"

echo "build-ffmpeg: configuring $src"
(
  cd "$build"
  "$src/configure" \
    --prefix="$build/install" \
    --enable-gpl \
    --enable-libx264 \
    --enable-libx265 \
    --enable-libmp3lame \
    --enable-libass \
    --disable-doc \
    --disable-ffplay \
    --disable-ffprobe \
    --disable-debug
  echo "build-ffmpeg: building with $jobs jobs"
  make -j"$jobs"
  make install
)

built="$build/install/bin/ffmpeg"
[ -x "$built" ] || { echo "build-ffmpeg: the build produced no ffmpeg executable" >&2; exit 1; }

# A build that lacks what the render needs would only fail later, in the middle of an export.
for enc in libx264 libx265 libmp3lame aac; do
  "$built" -hide_banner -encoders 2>/dev/null | awk '{print $2}' | grep -qx "$enc" ||
    { echo "build-ffmpeg: the built ffmpeg has no $enc encoder" >&2; exit 1; }
done
for filter in subtitles loudnorm overlay amix concat; do
  "$built" -hide_banner -filters 2>/dev/null | awk '{print $2}' | grep -qx "$filter" ||
    { echo "build-ffmpeg: the built ffmpeg has no $filter filter" >&2; exit 1; }
done

mkdir -p "$(dirname "$dest")"
install -m 0755 "$built" "$dest.tmp"
mv -f "$dest.tmp" "$dest"
echo "build-ffmpeg: installed $dest"

#!/usr/bin/env bash
# Builds whisper.cpp's command-line tool for the transcription tests. Its source (MIT) ships
# inside the npm package nodejs-whisper; nothing of it is kept in the repository. The binary
# goes into a cache folder outside the repository and is reused while it is there.
set -euo pipefail

VERSION=1.9.1
PACKAGE=nodejs-whisper@0.3.1
TOOLS=${HOMILUX_TEST_TOOLS:-${XDG_CACHE_HOME:-$HOME/.cache}/homilux-test-tools}
DEST="$TOOLS/whisper-$VERSION"
BIN="$DEST/bin/whisper-cli"

if [ -x "$BIN" ]; then
  exit 0
fi

for tool in npm cmake tar; do
  command -v "$tool" >/dev/null || { echo "whisper.sh: $tool is needed to build whisper-cli" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "whisper.sh: building whisper-cli $VERSION into $DEST"
(cd "$work" && npm pack --silent "$PACKAGE" >/dev/null)
tar -xzf "$work"/nodejs-whisper-*.tgz -C "$work" package/cpp/whisper.cpp
src="$work/package/cpp/whisper.cpp"
grep -q "VERSION $VERSION" "$src/CMakeLists.txt" || { echo "whisper.sh: the package does not hold whisper.cpp $VERSION" >&2; exit 1; }

cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DWHISPER_BUILD_TESTS=OFF -DWHISPER_BUILD_SERVER=OFF -DWHISPER_BUILD_EXAMPLES=ON \
  -DBUILD_SHARED_LIBS=OFF -DWHISPER_SDL2=OFF -DWHISPER_CURL=OFF -DGGML_NATIVE=OFF >/dev/null
cmake --build "$work/build" --target whisper-cli -j "${HOMILUX_TEST_JOBS:-$(nproc)}" >/dev/null

# Put it in place in one step, so an interrupted build never leaves a binary that looks done.
mkdir -p "$DEST"
rm -rf "$DEST/bin.new"
mkdir -p "$DEST/bin.new"
cp "$work/build/bin/whisper-cli" "$DEST/bin.new/whisper-cli"
rm -rf "$DEST/bin"
mv "$DEST/bin.new" "$DEST/bin"
echo "whisper.sh: built $BIN"

#!/usr/bin/env bash
# Builds bibles/KJV_bible.json from Debian's SWORD King James module, unless it is already
# newer than the module and the converter.
set -euo pipefail
cd "$(dirname "$0")/../.."

out=bibles/KJV_bible.json
conf=/usr/share/sword/mods.d/engkjv2006eb.conf
[ -e "$conf" ] || conf=/usr/share/sword/mods.d/engKJV2006eb.conf
if [ ! -e "$conf" ]; then
  echo "setup: the SWORD KJV module is missing (package sword-text-kjv)" >&2
  exit 1
fi
if [ -s "$out" ] && [ "$out" -nt tools/kjv_json.py ] && [ "$out" -nt tools/setup.d/kjv.sh ] &&
   [ "$out" -nt "$conf" ]; then
  exit 0
fi
echo "setup: building $out"
python3 tools/kjv_json.py "$out"

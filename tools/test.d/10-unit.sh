#!/usr/bin/env bash
# The unit tests of the page's pure modules (public/lib/), under Node without a window.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec node --test tests/unit/*.test.js

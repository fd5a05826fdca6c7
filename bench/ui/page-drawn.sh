#!/usr/bin/env bash
# How soon the main page is drawn in headless Chromium against the scripted back end,
# beside a blank page from the same server. Prints the median times, the first chunk's
# size, "ratio <value>" (the blank page's time over ours), "gap ratio" (400 ms over the time
# after the blank page) and "chunk ratio" (150 KB over the first chunk's compressed size).
#   bench/ui/page-drawn.sh            (BENCH_ROUNDS=20; CORVANE_UI_DIST=<built pages>)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$here/ui"
exec node node_modules/vitest/vitest.mjs run --config e2e/bench.config.ts --reporter=dot e2e/page-drawn.bench.ts

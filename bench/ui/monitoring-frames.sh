#!/usr/bin/env bash
# The monitoring page under load in headless Chromium against the scripted back end:
# 500 topics at 4 Hz across 3 units, 10 live-graph series and 3 pop-outs. Prints the
# main page's frame intervals and JS heap, and "ratio <value>" (16.7 ms over the 95th
# percentile frame interval; 1 or more: every frame on time).
#   bench/ui/monitoring-frames.sh            (BENCH_FRAME_SECONDS=60, BENCH_HEAP_SECONDS=600)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$here/ui"
exec node node_modules/vitest/vitest.mjs run --config e2e/bench.config.ts --reporter=dot e2e/monitoring-frames.bench.ts

#!/usr/bin/env bash
# The monitoring page under load in headless Chromium against the scripted back end:
# 500 topics at 4 Hz across 3 units, 10 live-graph series and 3 pop-outs (each a window of
# its own at the native shell's 900 x 700, shown beside the main page as a user sees them),
# beside a blank page with three blank pop-out windows in the same browser, beside a floor
# page: the least page that shows the same values in as many windows, lines of text written
# on each batch (e2e/floor-page.ts), and beside a floor graphs page: the floor page that
# also draws our graphs with the same charting library, at the sizes of ours (read from a
# first visit of our page) and by their rule (a point a second, drawn again once the hour
# has moved by a pixel). Prints the pages' frame intervals and renderer CPU, the machine's
# load, the main page's JS heap, "ratio <value>" (1.5 times the blank page's renderer CPU
# over ours: 1 or more when within the goal), "cpu ratio <value>" (the blank page's
# renderer CPU over ours), "frame ratio <value>" (the blank page's 95th percentile frame
# interval over ours), "floor ratio <value>" (the floor page's renderer CPU over ours),
# "floor page ratio <value>" (the goal's ratio of the floor page) and "floor graphs ratio
# <value>" (the floor graphs page's renderer CPU over ours). Pages are measured after
# BENCH_SETTLE_SECONDS (10) with their pop-outs open, so that the pop-outs' page loads and
# the first compiles of their scripts are not counted as the steady load.
# The browser is driven over a bare DevTools connection with no domain enabled
# (e2e/devtools-browser.ts): Playwright enables the Network domain on every page, and the
# renderer then copies every WebSocket frame the pages receive into a DevTools event, a
# cost no user's window has (under this feed about 2 % of a core, a sixth of the
# renderers' CPU). Run it on cores no build uses:
#   taskset -c 2-7 bench/ui/monitoring-frames.sh
#   bench/ui/monitoring-frames.sh            (BENCH_FRAME_SECONDS=60, BENCH_HEAP_SECONDS=600)
# BENCH_THREADS=1 also prints, for each measured window, every browser thread's share of a
# core (renderer, GPU/viz, browser, by process id and thread name) to tell where it goes.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$here/ui"
exec node node_modules/vitest/vitest.mjs run --config e2e/bench.config.ts --reporter=dot e2e/monitoring-frames.bench.ts

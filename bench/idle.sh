#!/usr/bin/env bash
# The console at rest, with no unit saved and nothing changing on its page: windowed, on an
# X server of its own (Xvfb), beside the least window of its kind (bench_blank_window: a
# blank page in a GTK 3 + WebKitGTK window), and headless with its bridge and the main page
# open in headless Chromium. Prints each one's share of a core over 30 s, and
# "ratio <value>": 1 % of a core over ours, the lower of the two modes (goal: at least 1).
#   bench/idle.sh     (build/src/corvane-korbethimal and build/bench/bench_blank_window, or
#                     CORVANE_EXE and BENCH_BLANK_WINDOW; IDLE_SECONDS=30)
# Build with -DCORVANE_BUILD_BENCH=ON first.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CORVANE_EXE=${CORVANE_EXE:-"$here/build/src/corvane-korbethimal"}
export BENCH_BLANK_WINDOW=${BENCH_BLANK_WINDOW:-"$here/build/bench/bench_blank_window"}
for program in "$CORVANE_EXE" "$BENCH_BLANK_WINDOW"; do
  [[ -x "$program" ]] || { echo "idle: no program at $program (build it first)" >&2; exit 1; }
done
# The pages the browser benchmarks would otherwise build: the console serves its own.
[[ -f "$here/build/ui-dist/index.html" ]] && export CORVANE_UI_DIST=${CORVANE_UI_DIST:-"$here/build/ui-dist"}
cd "$here/ui"
exec xvfb-run -a -s "-screen 0 1600x900x24" \
  node node_modules/vitest/vitest.mjs run --config e2e/bench.config.ts --reporter=verbose e2e/idle.bench.ts

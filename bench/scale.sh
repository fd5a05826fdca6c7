#!/usr/bin/env bash
# How the console scales with the site: for N = 1, 10, 50 and 100 simulated units (each its
# own mosquitto with mutual TLS, 50 topics at 4 Hz, every topic subscribed) a fresh console,
# headless with its bridge. Prints per N the console's and the brokers' CPU per message, the
# console's anonymous memory per unit (beyond a console with no unit) and the time to
# connect all; then
# "ratio <value>" (the brokers' CPU per message over the console's at the largest N; goal
# at least 2) and "saved devices ratio <value>" (the console's CPU per message at 10 units
# without over with 1,000 more saved devices that have no login; goal at least 0.9).
#   bench/scale.sh [--units 1,10,50,100] [--seconds 60]
#                  (build/src/corvane-korbethimal, or CORVANE_EXE)
# Its units and brokers listen on loopback addresses of the run's own (127.R.80.x); the
# saved devices name addresses of 127.R.81-84.x that nothing serves. A hundred brokers and
# units are heavy: run the largest N on a quiet machine.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
units=1,10,50,100
seconds=60
while (($#)); do
  case "$1" in
    --units) units="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    *) echo "usage: bench/scale.sh [--units 1,10,50,100] [--seconds 60]" >&2; exit 2 ;;
  esac
done
[[ "$units" =~ ^[1-9][0-9]*(,[1-9][0-9]*)*$ ]] || { echo "scale: --units takes numbers like 1,10" >&2; exit 2; }
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "scale: --seconds takes a whole number" >&2; exit 2; }
export CORVANE_EXE=${CORVANE_EXE:-"$here/build/src/corvane-korbethimal"}
[[ -x "$CORVANE_EXE" ]] || { echo "scale: no console at $CORVANE_EXE (build it first)" >&2; exit 1; }
[[ -f "$here/build/ui-dist/index.html" ]] && export CORVANE_UI_DIST=${CORVANE_UI_DIST:-"$here/build/ui-dist"}
export SCALE_UNITS="$units" SCALE_SECONDS="$seconds"
cd "$here/ui"
exec node node_modules/vitest/vitest.mjs run --config e2e/bench.config.ts --reporter=verbose e2e/scale.bench.ts

#!/usr/bin/env bash
# The soak: the console itself (headless, loopback bridge) with the monitoring page open in
# Chromium, two simulated units at 2,000 messages a second each for 10 minutes. Prints the
# console's tree PSS over the run (under 512 MiB) and its anonymous memory, the memory it
# wrote itself (after the first minute never more than 10 % above its size at one minute:
# PSS, and private pages of the executable too, also move when other processes map the
# same executable and libraries, or while a fresh build of it is not yet on disk), the
# messages sent and recorded (none lost), the CPU time per message of the console and of
# the two mosquitto brokers carrying the same messages, and "ratio <value>": the brokers'
# CPU per message over the console's (our messages per CPU second over mosquitto's; higher
# is better).
#   bench/soak.sh [--minutes N]     (build/src/corvane-korbethimal, or CORVANE_EXE)
# Its units and brokers listen on loopback addresses of the run's own (127.R.79.x).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
minutes=10
while (($#)); do
  case "$1" in
    --minutes) minutes="$2"; shift 2 ;;
    *) echo "usage: bench/soak.sh [--minutes N]" >&2; exit 2 ;;
  esac
done
[[ "$minutes" =~ ^[0-9]+([.][0-9]+)?$ ]] || { echo "soak: --minutes takes a number" >&2; exit 2; }
export CORVANE_EXE=${CORVANE_EXE:-"$here/build/src/corvane-korbethimal"}
[[ -x "$CORVANE_EXE" ]] || { echo "soak: no console at $CORVANE_EXE (build it first)" >&2; exit 1; }
export SOAK_MINUTES="$minutes"
cd "$here/ui"
exec node node_modules/vitest/vitest.mjs run --config e2e/bench.config.ts --reporter=verbose e2e/soak.bench.ts

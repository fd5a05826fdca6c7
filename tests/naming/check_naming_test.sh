#!/usr/bin/env bash
# The naming check (scripts/check-naming) run from a checkout that itself lies below a folder
# named src, as ~/src/<project> does, and below one named Unity as the build's unity units
# are, with a space in its path: it reports the checkout's own sources and nothing else of
# the checkout, and it fails where clang 14 cannot parse a source, as the code there goes
# unchecked. Each case is a checkout of one source with the check's own script,
# settings and compatibility header, so it takes a second rather than the whole tree's run.
#   check_naming_test.sh <checkout>
set -euo pipefail
command -v run-clang-tidy-14 >/dev/null || { echo "run-clang-tidy-14 missing"; exit 77; }
real=$(cd "$1" && pwd)
work=$(cd "$(mktemp -d)" && pwd -P)
trap 'rm -rf "$work"' EXIT

failures=0
# check <case> <expected status> <expected text in the output> <header text> <source text>
check() {
  local what=$1 want_status=$2 want_text=$3 checkout="$work/$1/Unity/src/the console"
  mkdir -p "$checkout/scripts/naming" "$checkout/src/core" "$checkout/build"
  ln -s "$real/scripts/check-naming" "$checkout/scripts/check-naming"
  ln -s "$real/scripts/naming/clang14_compat.hpp" "$checkout/scripts/naming/clang14_compat.hpp"
  ln -s "$real/.clang-tidy" "$checkout/.clang-tidy"
  printf '%s\n' "$4" >"$checkout/src/core/probe.hpp"
  printf '#include "core/probe.hpp"\n%s\n' "$5" >"$checkout/src/core/probe.cpp"
  local source="$checkout/src/core/probe.cpp"
  local command="clang++ -std=c++20 -I'$checkout/src' -o probe.o -c '$source'"
  printf '[{"directory": "%s", "file": "%s", "command": "%s"}]\n' \
    "$checkout/build" "$source" "$command" >"$checkout/build/compile_commands.json"
  local status=0 output
  output=$(cd "$checkout" && bash scripts/check-naming build 2>&1) || status=$?
  if [[ $status -ne $want_status || $output != *"$want_text"* ]]; then
    echo "FAIL $what: status $status (want $want_status), output lacks \"$want_text\":"
    echo "$output"
    failures=$((failures + 1))
  fi
}

check clean 0 "check-naming: clean" \
  'namespace corvane { int probe_value(); }' \
  'namespace corvane { int probe_value() { return 1; } }'
check misnamed 1 "invalid case style for function 'ProbeValue'" \
  'namespace corvane { int ProbeValue(); }' \
  'namespace corvane { int ProbeValue() { return 1; } }'
check unparsed 1 "clang 14 cannot parse" \
  'namespace corvane { int probe_value(); }' \
  'namespace corvane { int probe_value() { return undeclared_name; } }'
((failures == 0)) && echo "the naming check reads the checkout's own sources and fails on what it cannot parse"
exit $((failures ? 1 : 0))

#!/usr/bin/env bash
# The SQLCipher build must stay private to each binary: WebKitGTK loads the system
# libsqlite3 into the same process, and an exported (or imported) sqlite3_ symbol would
# let one library's calls land in the other.
# Usage: check_sqlite_symbols.sh <binary>...
set -euo pipefail
status=0
for binary in "$@"; do
  name=$(basename "$binary")
  exported=$(nm -D "$binary" | grep -E '\bsqlite3_' || true)
  if [[ -n "$exported" ]]; then
    echo "$name: sqlite3_ symbols in the dynamic symbol table:" >&2
    echo "$exported" | head -20 >&2
    status=1
  fi
  if readelf -d "$binary" | grep -E 'NEEDED.*libsqlite3' >&2; then
    echo "$name: links the system libsqlite3" >&2
    status=1
  fi
  # Without the engine inside, the checks above would prove nothing.
  # (grep reads all of nm's output: -q would break the pipe under pipefail.)
  if ! nm "$binary" | grep -E '\bsqlite3_open_v2$' >/dev/null; then
    echo "$name: does not contain the SQLCipher engine (sqlite3_open_v2 not found)" >&2
    status=1
  fi
  ((status)) || echo "$name: SQLCipher linked in, no sqlite3_ symbol exported or imported"
done
exit $status

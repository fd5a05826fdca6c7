#!/usr/bin/env bash
# Runs a test program inside a private session bus with an unlocked gnome-keyring, so the
# Secret Service test reaches a real keyring without touching the user's own.
set -euo pipefail
command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null || {
  echo "dbus-run-session or gnome-keyring-daemon missing"; exit 77; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export CORVANE_REQUIRE_SECRET_SERVICE=1 HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- bash -c '
  printf "test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' keyring "$@"

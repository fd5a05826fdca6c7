#!/usr/bin/env bash
# Generates development settings into a fresh folder and checks them item by item.
set -euo pipefail
tool=$1 tests=$2 script=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
settings=$(bash "$script" "$dir/material" "$tool")
[[ $(stat -c %a "$settings") == 600 ]] || { echo "settings file is not 0600"; exit 1; }
CORVANE_SECURED_ITEMS=$settings CORVANE_DEV_SETTINGS_DIR=$dir/material \
  "$tests" --gtest_filter=DevSettings.*

#!/usr/bin/env bash
# Generates development settings into a fresh folder and checks them item by item; then
# again with a trend servers' CA given beside the material.
set -euo pipefail
tool=$1 tests=$2 script=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
settings=$(bash "$script" "$dir/material" "$tool")
[[ $(stat -c %a "$settings") == 600 ]] || { echo "settings file is not 0600"; exit 1; }
CORVANE_SECURED_ITEMS=$settings CORVANE_DEV_SETTINGS_DIR=$dir/material \
  "$tests" --gtest_filter=DevSettings.*
mkdir -m 700 "$dir/with-trend-ca"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -subj "/CN=Trend test CA" -keyout "$dir/trend-ca.key" -out "$dir/with-trend-ca/trend-ca.pem" 2>/dev/null
settings=$(bash "$script" "$dir/with-trend-ca" "$tool")
CORVANE_SECURED_ITEMS=$settings CORVANE_DEV_SETTINGS_DIR=$dir/with-trend-ca \
  "$tests" --gtest_filter=DevSettings.*

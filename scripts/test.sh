#!/usr/bin/env bash
# Runs every test: unit and end-to-end (GoogleTest, against the real binaries)
# and the page in headless Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."

export QUILLOMAR_RELEASE_BIN="$PWD/build/quillomar"
export QUILLOMAR_DEV_BIN="$PWD/build-dev/quillomar"

echo "== unit and end-to-end tests"
(cd build-dev && ctest --output-on-failure -j "$(nproc)" --timeout 300)

echo "== the same under AddressSanitizer and UndefinedBehaviorSanitizer"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j "$(nproc)" --timeout 300)

echo "== fuzz smoke run"
FUZZ_SECONDS=${FUZZ_SECONDS:-10} bash scripts/fuzz.sh

if [ -f tests/page/run.sh ]; then
  echo "== page tests in Chromium"
  bash tests/page/run.sh
fi

if [ -f tests/page/hostile.sh ]; then
  echo "== pages of other origins against the program, in Chromium"
  bash tests/page/hostile.sh
fi

echo "== connector script tests"
node --test connector/test/

echo "== the Windows program, cross-built, under Wine"
bash scripts/test-windows.sh

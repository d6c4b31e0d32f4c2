#!/usr/bin/env bash
# Runs every test: unit and end-to-end (GoogleTest, against the real binaries)
# and the page in headless Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."

export QUILLOMAR_RELEASE_BIN="$PWD/build/quillomar"
export QUILLOMAR_DEV_BIN="$PWD/build-dev/quillomar"

echo "== unit and end-to-end tests"
(cd build-dev && ctest --output-on-failure -j "$(nproc)" --timeout 300)

if [ -f tests/page/run.sh ]; then
  echo "== page tests in Chromium"
  bash tests/page/run.sh
fi

echo "== connector script tests"
node --test --test-reporter=spec connector/test/

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS
# (default 60; the test run uses a short smoke run). Corpora live in fuzz/corpus/<target>.
# FUZZ_TARGET=media runs only that target, e.g. for a longer run of one.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${FUZZ_SECONDS:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLOMAR_FUZZ=ON -DQUILLOMAR_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" >/dev/null
failed=0; passed=0
for t in build-fuzz/${FUZZ_TARGET:-*}_fuzz; do
  name=$(basename "$t")
  corpus=fuzz/corpus/${name%_fuzz}
  mkdir -p "$corpus"
  work=$(mktemp -d)
  if "$t" -max_total_time="$secs" -max_len=65536 -rss_limit_mb=2048 "$work" "$corpus" >"$work/log" 2>&1; then
    passed=$((passed + 1)); echo "fuzz $name: ok"
  else
    failed=$((failed + 1)); echo "fuzz $name: FAILED"; tail -40 "$work/log"
  fi
  rm -rf "$work"
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

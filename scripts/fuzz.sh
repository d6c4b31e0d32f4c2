#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS
# (default 60; the test run uses a short smoke run). Corpora live in fuzz/corpus/<target>.
# FUZZ_TARGETS picks some targets by name (FUZZ_TARGETS="xlsx csv"), for a
# long run of one: FUZZ_SECONDS=600 FUZZ_TARGETS=xlsx make fuzz. An input that
# takes longer than FUZZ_TIMEOUT seconds (default 25) counts as a finding.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${FUZZ_SECONDS:-60}
only=${FUZZ_TARGETS:-}
timeout=${FUZZ_TIMEOUT:-25}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLOMAR_FUZZ=ON -DQUILLOMAR_TESTS=OFF >/dev/null
build_log=$(mktemp)
if ! cmake --build build-fuzz -j "${FUZZ_JOBS:-$(nproc)}" >"$build_log" 2>&1; then
  grep -E "error|FAILED" "$build_log" | head -40; rm -f "$build_log"; echo "fuzz: the targets did not build"; exit 1
fi
rm -f "$build_log"
failed=0; passed=0
for t in build-fuzz/*_fuzz; do
  name=$(basename "$t")
  corpus=fuzz/corpus/${name%_fuzz}
  if [ -n "$only" ] && [[ " $only " != *" ${name%_fuzz} "* ]]; then continue; fi
  mkdir -p "$corpus"
  work=$(mktemp -d)
  if "$t" -max_total_time="$secs" -timeout="$timeout" -max_len=65536 -rss_limit_mb=2048 "$work" "$corpus" >"$work/log" 2>&1; then
    passed=$((passed + 1)); echo "fuzz $name: ok"
  else
    failed=$((failed + 1)); echo "fuzz $name: FAILED"; tail -40 "$work/log"
  fi
  rm -rf "$work"
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

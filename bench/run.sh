#!/usr/bin/env bash
# Builds the benchmarks against the release build and prints one table.
# BENCH_QUICK=1 runs a small version of every scenario.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build -j "$(nproc)" >/dev/null
out=$(mktemp)
for b in build/bench_*; do
  [ -x "$b" ] || continue
  "$b" "$PWD/build/quillomar" | grep '^BENCH' >> "$out" || echo "BENCH	$(basename "$b") failed	-	-	-	-	MISSED" >> "$out"
done
for s in bench/*.sh; do
  [ "$s" = bench/run.sh ] && continue
  bash "$s" "$PWD/build/quillomar" | grep '^BENCH' >> "$out" || true
done
printf '| work | ours | anchor | ratio | goal | |\n|---|---|---|---|---|---|\n'
cut -f2- "$out" | sed 's/\t/ | /g; s/^/| /; s/$/ |/'
rm -f "$out"

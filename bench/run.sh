#!/usr/bin/env bash
# Builds the benchmarks against the release build and prints one table, with
# the machine it ran on. BENCH_QUICK=1 runs a small version of every scenario.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLOMAR_RELEASE=ON -DQUILLOMAR_TESTS=OFF >/dev/null
fi
cmake --build build -j "$jobs" >/dev/null

# The SheetJS anchor, pinned by its own lock file and kept out of the program.
if [ ! -d bench/node/node_modules/xlsx ] || [ bench/node/package-lock.json -nt bench/node/node_modules/.package-lock.json ]; then
  (cd bench/node && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
export BENCH_NODE="$PWD/bench/node"

# Scenarios in the table's order; any other bench program follows.
order=(csv_import xlsx_import import_preview campaign_create contacts_search receipts reports media_convert startup import_memory)
progs=()
for n in "${order[@]}"; do [ -x "build/bench_$n" ] && progs+=("build/bench_$n"); done
for b in build/bench_*; do
  [ -x "$b" ] || continue
  [[ " ${order[*]} " == *" ${b#build/bench_} "* ]] || progs+=("$b")
done

limit=$([ "${BENCH_QUICK:-0}" != 0 ] && echo 120 || echo 1200)
out=$(mktemp)
one=$(mktemp)
log=$(mktemp)
trap 'rm -f "$out" "$one" "$log"' EXIT
# Progress and the messages of a program that failed go to standard error,
# the table alone to standard output.
for b in "${progs[@]}"; do
  start=$(date +%s%N)
  rc=0
  timeout "$limit" "$b" "$PWD/build/quillomar" >"$one" 2>"$log" || rc=$?
  grep '^BENCH' "$one" >> "$out" || true
  if [ "$rc" -ne 0 ] || ! grep -q '^BENCH' "$one"; then
    echo "BENCH	$(basename "$b") failed (exit status $rc)	-	-	-	-	MISSED" >> "$out"
    tail -n 5 "$log" >&2
  elif grep -q '	failed: ' "$one"; then
    tail -n 5 "$log" >&2
  fi
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  printf '%-24s %4d.%d s\n' "$(basename "$b")" $((ms / 1000)) $((ms % 1000 / 100)) >&2
done
for s in bench/*.sh; do
  [ "$s" = bench/run.sh ] && continue
  timeout "$limit" bash "$s" "$PWD/build/quillomar" | grep '^BENCH' >> "$out" || true
done

printf '| work | ours | anchor | ratio | goal | |\n|---|---|---|---|---|---|\n'
cut -f2- "$out" | sed 's/\t/ | /g; s/^/| /; s/$/ |/'
mem=$(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo)
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
printf '\n%s; %s cores (nproc), %s memory, %s%s\n' "$(uname -sm)" "$(nproc)" "$mem" "${cpu:-unknown CPU}" \
  "$([ "${BENCH_QUICK:-0}" != 0 ] && echo '; BENCH_QUICK=1' || true)"

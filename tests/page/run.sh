#!/usr/bin/env bash
# Runs the page tests: the real binary in mock mode on a free port with a fresh
# data folder, driven by headless Chromium through Playwright.
set -euo pipefail
cd "$(dirname "$0")/../.."

BIN="${QUILLOMAR_DEV_BIN:-$PWD/build-dev/quillomar}"
[ -x "$BIN" ] || { echo "page tests: no binary at $BIN (build first)"; echo "0 passed, 1 failed"; exit 1; }
[ -d node_modules/playwright-core ] || { echo "page tests: run npm ci first"; echo "0 passed, 1 failed"; exit 1; }
CHROMIUM="${CHROMIUM:-$(command -v chromium || true)}"
[ -n "$CHROMIUM" ] || { echo "page tests: chromium is not installed"; echo "0 passed, 1 failed"; exit 1; }

PORT="$(node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')"
WORK="$(mktemp -d)"
SERVER_PID=""
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# The lock file and the window profile live in the user's folders: keep them
# inside the run so parallel runs and a real copy never meet.
export QUILLOMAR_BIN="$BIN" QUILLOMAR_PORT="$PORT" QUILLOMAR_WORK="$WORK" CHROMIUM
export PORT DATA_DIR="$WORK/data" XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache" HOME="$WORK"
# BROWSER=true: links the page asks the desktop to open go nowhere.
export NO_BROWSER=1 KEEP_RUNNING=1 WA_MOCK=1 QUILLOMAR_WINDOW=0 BROWSER=true
"$BIN" >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
disown "$SERVER_PID"
export QUILLOMAR_SERVER_PID="$SERVER_PID"

status=0
# Each file with its time limit. Files that start a server of their own say so
# at their top; the tabs file restarts the run's server with the idle stop on
# and ends it, so it stays last.
tests=(
  "170 page_test.js"
  "200 screens_test.js"
  "200 narrow_test.js"
  "200 phone_width_test.js"
  "120 inbox_test.js"
  "200 send_test.js"
  "60 placeholders_test.js"
  "90 import_test.js"
  "150 axe_test.js"
  "120 keyboard_test.js"
  "200 tabs_test.js"
)
outs=()
for entry in "${tests[@]}"; do
  read -r limit file <<<"$entry"
  # PAGE_TESTS="a_test.js b_test.js" runs only those files.
  [ -z "${PAGE_TESTS:-}" ] || [[ " $PAGE_TESTS " == *" $file "* ]] || continue
  out="$WORK/out.${file%.js}"
  outs+=("$out")
  timeout "$limit" node "tests/page/$file" 2>&1 | tee "$out" || { s=$?; [ "$status" -eq 0 ] && status=$s; }
done
# One summary line for the whole run.
summaries=0
for out in "${outs[@]}"; do grep -Eq '^[0-9]+ passed, [0-9]+ failed$' "$out" && summaries=$((summaries + 1)); done
if [ "$summaries" -eq "${#outs[@]}" ]; then
  cat "${outs[@]}" | awk '/^[0-9]+ passed, [0-9]+ failed$/ { p += $1; f += $3 } END { print p " passed, " f " failed" }'
fi
if [ "$status" -ne 0 ]; then
  echo "--- server log"; tail -n 40 "$WORK/server.log" 2>/dev/null || true
  [ "$status" -eq 124 ] && echo "page tests: timed out"
  # A run that died before its summary still ends with one.
  [ "$summaries" -eq "${#outs[@]}" ] || echo "0 passed, 1 failed"
fi
exit "$status"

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
timeout 170 node tests/page/page_test.js 2>&1 | tee "$WORK/out" || status=$?
# The screen flows start a server of their own (fresh data, a restricted second number).
timeout 200 node tests/page/screens_test.js 2>&1 | tee "$WORK/out2" || { s=$?; [ "$status" -eq 0 ] && status=$s; }
# The narrow-window checks seed a server of their own with long names and replies.
timeout 200 node tests/page/narrow_test.js 2>&1 | tee "$WORK/out3" || { s=$?; [ "$status" -eq 0 ] && status=$s; }
# The send screen's figures, against a server of their own.
timeout 200 node tests/page/send_test.js 2>&1 | tee "$WORK/out5" || { s=$?; [ "$status" -eq 0 ] && status=$s; }
# The page's placeholder rule against the server's table of cases, in node.
timeout 60 node tests/page/placeholders_test.js 2>&1 | tee "$WORK/out4" || { s=$?; [ "$status" -eq 0 ] && status=$s; }
# One summary line for the whole run.
if grep -Eq '^[0-9]+ passed, [0-9]+ failed$' "$WORK/out" && grep -Eq '^[0-9]+ passed, [0-9]+ failed$' "$WORK/out2" &&
   grep -Eq '^[0-9]+ passed, [0-9]+ failed$' "$WORK/out3" && grep -Eq '^[0-9]+ passed, [0-9]+ failed$' "$WORK/out4" &&
   grep -Eq '^[0-9]+ passed, [0-9]+ failed$' "$WORK/out5"; then
  cat "$WORK/out" "$WORK/out2" "$WORK/out3" "$WORK/out4" "$WORK/out5" | awk '/^[0-9]+ passed, [0-9]+ failed$/ { p += $1; f += $3 } END { print p " passed, " f " failed" }'
fi
if [ "$status" -ne 0 ]; then
  echo "--- server log"; tail -n 40 "$WORK/server.log" 2>/dev/null || true
  [ "$status" -eq 124 ] && echo "page tests: timed out"
  # A run that died before its summary still ends with one.
  grep -Eq '^[0-9]+ passed, [0-9]+ failed$' "$WORK/out" || echo "0 passed, 1 failed"
fi
exit "$status"

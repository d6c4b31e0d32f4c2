#!/usr/bin/env bash
# Runs the hostile-origin battery: the real binary in mock mode on a free port
# with a fresh data folder, attacked from pages of other origins in headless
# Chromium through Playwright.
set -euo pipefail
cd "$(dirname "$0")/../.."

BIN="${QUILLOMAR_DEV_BIN:-$PWD/build-dev/quillomar}"
[ -x "$BIN" ] || { echo "hostile origin: no binary at $BIN (build first)"; exit 1; }
[ -d node_modules/playwright-core ] || { echo "hostile origin: run npm ci first"; exit 1; }
CHROMIUM="${CHROMIUM:-$(command -v chromium || true)}"
[ -n "$CHROMIUM" ] || { echo "hostile origin: chromium is not installed"; exit 1; }

PORT="$(node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')"
WORK="$(mktemp -d)"
SERVER_PID=""
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

export QUILLOMAR_PORT="$PORT" CHROMIUM
export PORT DATA_DIR="$WORK/data" XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache" HOME="$WORK"
export NO_BROWSER=1 KEEP_RUNNING=1 WA_MOCK=1 QUILLOMAR_WINDOW=0 BROWSER=true QUILLOMAR_SERVER=
"$BIN" >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
export QUILLOMAR_SERVER_PID="$SERVER_PID"
for _ in $(seq 100); do
  curl -fs "http://127.0.0.1:$PORT/base.css" >/dev/null 2>&1 && break
  sleep 0.1
done

status=0
timeout 170 node tests/page/hostile_origin_test.js || status=$?
if [ "$status" -ne 0 ]; then
  echo "--- server log"; tail -n 40 "$WORK/server.log" 2>/dev/null || true
fi
exit "$status"

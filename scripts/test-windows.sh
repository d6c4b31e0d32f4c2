#!/usr/bin/env bash
# The Windows program, cross-built, under Wine: the platform layer's unit tests
# and the suite that drives Quillomar.exe over HTTP (tests/windows/).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/windows/build.sh
prefix=$(bash scripts/windows/deps.sh | tail -1)

# A build without the release switch for what only it allows: a chosen update
# server and keys, and the unit tests.
cmake -S . -B build-windows-dev -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLOMAR_RELEASE=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows-toolchain.cmake" -DQUILLOMAR_WIN_PREFIX="$prefix" \
  -DQUILLOMAR_TESTS=ON >/dev/null
cmake --build build-windows-dev -j "$(nproc)"

echo "== Windows unit tests under Wine"
prefix_dir=$(mktemp -d)
trap 'WINEPREFIX=$prefix_dir/wine /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$prefix_dir"' EXIT
(cd build-windows-dev && WINEPREFIX=$prefix_dir/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  /usr/lib/wine/wine64 quillomar_win_tests.exe --gtest_brief=1)

echo "== Windows suite under Wine"
node --test --test-concurrency=1 tests/windows/

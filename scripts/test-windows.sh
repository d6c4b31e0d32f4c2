#!/usr/bin/env bash
# The Windows program, cross-built, under Wine: the platform layer's unit tests
# and the suite that drives Quillomar.exe over HTTP (tests/windows/).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# The package as for users, but without release keys (it cannot update) and
# signed with a throw-away certificate, whose signatures the suite checks.
sign_dir=$(mktemp -d)
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quillomar test signing" \
  -addext extendedKeyUsage=codeSigning -keyout "$sign_dir/key.pem" -out "$sign_dir/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$sign_dir/key.pem" -in "$sign_dir/cert.pem" -passout pass:throwaway \
  -out "$sign_dir/test.pfx"
export QUILLOMAR_TEST_SIGN_CERT="$sign_dir/cert.pem"
QUILLOMAR_WITHOUT_UPDATE_KEYS=1 QUILLOMAR_SIGN_PFX="$sign_dir/test.pfx" QUILLOMAR_SIGN_PASSWORD=throwaway \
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
trap 'WINEPREFIX=$prefix_dir/wine /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$prefix_dir" "$sign_dir"' EXIT
(cd build-windows-dev && WINEPREFIX=$prefix_dir/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  /usr/lib/wine/wine64 quillomar_win_tests.exe --gtest_brief=1)

echo "== Windows suite under Wine"
node --test --test-concurrency=1 tests/windows/

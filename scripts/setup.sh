#!/usr/bin/env bash
# Installs every Debian and npm package that the build, the tests and the
# benchmarks use. Quiet and quick when everything is present already.
set -euo pipefail
cd "$(dirname "$0")/.."

# Installs those of "${packages[@]}" that are missing.
install_missing() {
  local missing=() p SUDO=""
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  # Node from other sources bundles npm; Debian's npm only when none is there.
  command -v npm >/dev/null 2>&1 || missing+=(npm)
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "setup: installing ${missing[*]}"
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# "setup.sh windows": only what the Windows build and its tests under Wine
# use, so that a Linux build never pulls in Wine.
if [ "${1:-}" = windows ]; then
  packages=(
    build-essential cmake ninja-build pkg-config git curl ca-certificates nodejs python3 perl tcl
    nlohmann-json3-dev dpkg-dev debian-archive-keyring unicode-data nasm
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
    wine64 nsis icoutils librsvg2-bin zip unzip xz-utils osslsigncode openssl
  )
  install_missing
  exit 0
fi

packages=(
  build-essential cmake ninja-build pkg-config git
  libsqlite3-dev sqlite3 nlohmann-json3-dev libcpp-httplib-dev libssl-dev
  libzip-dev zlib1g-dev libdeflate-dev libpugixml-dev libre2-dev libicu-dev libqrencode-dev libpng-dev
  libturbojpeg0-dev libfmt-dev libgtest-dev libgmock-dev
  libavformat-dev libavcodec-dev libavutil-dev
  libwebkit2gtk-4.1-dev
  clang libclang-rt-14-dev
  chromium ffmpeg opus-tools nodejs xvfb xauth
)

install_missing

# Browser-test driver and the connector's library, pinned by package-lock.json.
if [ -f package.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    echo "setup: installing npm packages"
    npm ci --no-audit --no-fund --loglevel=error >/dev/null
  fi
fi

# The WhatsApp connector's library and its bundler (esbuild), pinned by
# connector/package-lock.json; the build bundles them into the program.
if [ ! -d connector/node_modules ] || [ connector/package-lock.json -nt connector/node_modules/.package-lock.json ]; then
  echo "setup: installing the connector's npm packages"
  npm ci --prefix connector --no-audit --no-fund --loglevel=error >/dev/null
fi

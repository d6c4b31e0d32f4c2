#!/usr/bin/env bash
# Cross-builds the libraries of the Windows program from Debian's own source
# packages, of the versions the Linux build uses, into a cache folder outside
# the checkout. The folder's name is a key over the versions and this script,
# so a later build (or CI run) with the same inputs reuses it at once.
# Prints the prefix (include/, lib/, lib/pkgconfig/) on its last line.
set -euo pipefail
shopt -s inherit_errexit
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
JOBS=${JOBS:-6}
CACHE=${QUILLOMAR_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillomar-windows}
HOST=x86_64-w64-mingw32
CC_HOST=$HOST-gcc-posix
CXX_HOST=$HOST-g++-posix

# source package, and the Linux development package whose version it pins
libs=(
  "zlib zlib1g-dev"
  "sqlite3 libsqlite3-dev"
  "openssl libssl-dev"
  "libzip libzip-dev"
  "libdeflate libdeflate-dev"
  "pugixml libpugixml-dev"
  "re2 libre2-dev"
  "icu libicu-dev"
  "qrencode libqrencode-dev"
  "libpng1.6 libpng-dev"
  "libjpeg-turbo libturbojpeg0-dev"
  "fmtlib libfmt-dev"
  "ffmpeg libavformat-dev"
  "googletest libgtest-dev"
  "cpp-httplib libcpp-httplib-dev"
)

say() { echo "windows deps: $*" >&2; }

# apt with a source list of the build's own; the machine's configuration is
# never touched.
apt_dir="$CACHE/apt"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=-"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o "APT::Sandbox::User=root" -o "Debug::NoLocking=1")
apt_setup() {
  # Once per run of this script ($$ is the same in its subshells).
  [ "$(cat "$apt_dir/stamp" 2>/dev/null)" = "$$" ] && return
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  local kr=/usr/share/keyrings/debian-archive-keyring.gpg
  cat >"$apt_dir/sources.list" <<EOF
deb-src [signed-by=$kr] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$kr] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=$kr] http://deb.debian.org/debian-security bookworm-security main
EOF
  say "reading the source package lists"
  apt-get "${apt_opts[@]}" update -qq >&2
  echo "$$" >"$apt_dir/stamp"
}

# The archive's versions of a source package, newest first.
source_versions() {
  apt_setup
  apt-cache "${apt_opts[@]}" showsrc --only-source "$1" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -u |
    sort -r -V
}
newest_source() { source_versions "$1" | head -1; }
# The version the Linux build has installed; the newest source otherwise.
version_of() {
  local src=$1 dev=$2 v
  v=$(dpkg-query -W -f='${source:Version}' "$dev" 2>/dev/null || true)
  [ -n "$v" ] || v=$(newest_source "$src")
  echo "$v"
}

declare -A ver
pins=""
for entry in "${libs[@]}"; do
  read -r src dev <<<"$entry"
  ver[$src]=$(version_of "$src" "$dev")
  [ -n "${ver[$src]}" ] || { say "no source version found for $src"; exit 1; }
  pins+="$src=${ver[$src]}"$'\n'
done
pins+="nlohmann-json3-dev=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)"$'\n'
toolchain=$($CXX_HOST --version | head -1)
key=${QUILLOMAR_WIN_KEY:-}
[ -n "$key" ] || key=$( { echo "$pins"; echo "$toolchain"; cat "$0" "$root/cmake/windows-toolchain.cmake"; } | sha256sum | cut -c1-16)
out="$CACHE/$key"
prefix="$out/prefix"
mkdir -p "$CACHE"
# One build of a key at a time (CI and a developer may share the machine).
exec 9>"$out.lock"
flock 9
if [ -f "$out/done" ]; then
  echo "$prefix"
  exit 0
fi
mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$out/stamps" "$CACHE/src"
echo "$pins" >"$out/versions.txt"
say "building into $out"

# Unpacks a source package (with Debian's patches applied) into the build
# folder and prints its path.
unpack() {
  local src=$1 dir="$out/build/$1" v dsc=""
  # A superseded security release is gone from the archive: then the newest
  # one that can be had.
  for v in "${ver[$1]}" $(source_versions "$src"); do
    dsc="$CACHE/src/${src}_${v#*:}.dsc"
    [ -f "$dsc.ok" ] && break
    if (cd "$CACHE/src" && apt-get "${apt_opts[@]}" source --download-only -qq "$src=$v" >/dev/null 2>&1); then
      touch "$dsc.ok"
      break
    fi
    dsc=""
  done
  rm -rf "$dir"
  mkdir -p "$out/build"
  if [ -n "$dsc" ]; then
    [ "$v" = "${ver[$1]}" ] || say "$src ${ver[$1]} is no longer in the archive; using $v"
    dpkg-source --no-check -x "$dsc" "$dir" >/dev/null
  else
    # The archive can lack Debian's part of a package while it still has the
    # upstream source: that one then, without Debian's patches.
    v=${ver[$1]}
    local up=${v#*:} orig
    up=${up%-*}
    orig=$(ls "$CACHE/src/${src}_${up}".orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -1 || true)
    [ -n "$orig" ] || { say "could not fetch the source of $src"; return 1; }
    say "$src: Debian's part of $v is not in the archive; building its upstream source unpatched"
    mkdir -p "$dir"
    tar -xf "$orig" -C "$dir" --strip-components=1
    v="$v (upstream source, unpatched)"
  fi
  echo "$src=$v" >>"$out/built.txt"
  echo "$dir"
}

cmake_build() {  # source dir, extra options...
  local srcdir=$1
  shift
  cmake -S "$srcdir" -B "$srcdir/_win" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows-toolchain.cmake" -DQUILLOMAR_WIN_PREFIX="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=OFF "$@" >"$srcdir/_win.log" 2>&1 ||
    { tail -30 "$srcdir/_win.log" >&2; return 1; }
  cmake --build "$srcdir/_win" -j "$JOBS" >>"$srcdir/_win.log" 2>&1 &&
    cmake --install "$srcdir/_win" >>"$srcdir/_win.log" 2>&1 ||
    { tail -30 "$srcdir/_win.log" >&2; return 1; }
}

# A C library compiled by hand: the objects in DIR archived as libLIB.a, the
# headers installed, and a pkg-config file for the version key PC.
#   install_static DIR LIB PC NAME DESCRIPTION HEADER...
install_static() {
  local d=$1 lib=$2 pc=$3 name=$4 desc=$5
  shift 5
  $HOST-ar rcs "$prefix/lib/lib$lib.a" "$d"/*.o
  install -m 644 "$@" "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/$pc.pc" <<EOF
prefix=$prefix
Name: $name
Description: $desc
Version: ${ver[$pc]}
Libs: -L\${prefix}/lib -l$lib
Cflags: -I\${prefix}/include
EOF
}

build_zlib() {
  local d
  d=$(unpack zlib)
  local f
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees \
      uncompr zutil; do
    $CC_HOST -O2 -D_LARGEFILE64_SOURCE=1 -c "$d/$f.c" -o "$d/$f.o"
  done
  install_static "$d" z zlib zlib "zlib compression library" "$d/zlib.h" "$d/zconf.h"
}

build_sqlite3() {
  local d
  d=$(unpack sqlite3)
  # The amalgamation is generated by the source tree's own (native) tools.
  (cd "$d" && mkdir -p _native && cd _native && ../configure --disable-tcl >/dev/null && make sqlite3.c >/dev/null 2>&1)
  # The compile options Debian builds its library with, less those for other
  # platforms' extensions.
  $CC_HOST -O2 -c "$d/_native/sqlite3.c" -o "$d/sqlite3.o" -I"$d/_native" \
    -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS \
    -DSQLITE_ENABLE_FTS4 -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_RTREE -DSQLITE_SOUNDEX -DSQLITE_ENABLE_UNLOCK_NOTIFY \
    -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_MATH_FUNCTIONS -DSQLITE_MAX_SCHEMA_RETRY=25 \
    -DSQLITE_MAX_VARIABLE_NUMBER=250000 -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 -DSQLITE_OMIT_LOOKASIDE=0 \
    -DSQLITE_WIN32_MALLOC=0
  install_static "$d" sqlite3 sqlite3 SQLite "SQL database engine" "$d/_native/sqlite3.h" "$d/_native/sqlite3ext.h"
}

build_openssl() {
  local d
  d=$(unpack openssl)
  # Only the libraries; no engines or modules to load at run time.
  (cd "$d" && ./Configure mingw64 --cross-compile-prefix=$HOST- --prefix="$prefix" --libdir=lib \
      no-shared no-module no-engine no-tests no-legacy no-dso no-ui-console \
      CC=gcc-posix CXX=g++-posix >/dev/null &&
    make -j "$JOBS" build_libs >/dev/null 2>&1 && make install_dev >/dev/null 2>&1)
}

build_libzip() {
  local d
  d=$(unpack libzip)
  cmake_build "$d" -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DBUILD_TOOLS=OFF \
    -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF -DZLIB_ROOT="$prefix"
  # A static libzip needs ZIP_STATIC in its users.
  sed -i 's/^Cflags: \(.*\)$/Cflags: \1 -DZIP_STATIC/' "$prefix/lib/pkgconfig/libzip.pc"
}

build_libdeflate() {
  local d f o
  d=$(unpack libdeflate)
  # The library alone; its own Makefile would build the programs too.
  for f in "$d"/lib/*.c "$d"/lib/*/*.c; do
    o="$d/$(basename "${f%.c}").o"
    $CC_HOST -O2 -I"$d" -c "$f" -o "$o"
  done
  install_static "$d" deflate libdeflate libdeflate "whole-buffer DEFLATE, zlib and gzip" "$d/libdeflate.h"
}

build_pugixml() {
  local d
  d=$(unpack pugixml)
  cmake_build "$d" -DPUGIXML_BUILD_TESTS=OFF
}

build_re2() {
  local d
  d=$(unpack re2)
  # The Unicode tables are generated from Debian's unicode-data, as Debian does.
  make -C "$d" REBUILD_TABLES=1 re2/perl_groups.cc re2/unicode_casefold.cc re2/unicode_groups.cc >/dev/null
  cmake_build "$d" -DRE2_BUILD_TESTING=OFF
  cat >"$prefix/lib/pkgconfig/re2.pc" <<EOF
prefix=$prefix
Name: re2
Description: RE2 is a fast, safe, thread-friendly regular expression engine.
Version: ${ver[re2]}
Libs: -L\${prefix}/lib -lre2
Cflags: -I\${prefix}/include
EOF
}

build_icu() {
  local d
  d=$(unpack icu)
  # The program uses ICU's character properties, root-locale case mapping and
  # the charset detector, which carry their tables in code: it is linked with
  # ICU's stub data and no data library (Windows itself converts code pages). Cross-building needs a configured native
  # tree first (its build settings, not its tools).
  mkdir -p "$d/_native" "$d/_win"
  (cd "$d/_native" && ../source/configure --disable-tests --disable-samples --disable-extras --disable-icuio \
      --disable-layoutex --disable-tools >/dev/null && make config/icucross.mk config/icucross.inc >/dev/null)
  (cd "$d/_win" && ../source/configure --host=$HOST --with-cross-build="$d/_native" --prefix="$prefix" \
      --enable-static --disable-shared --disable-tests --disable-samples --disable-extras --disable-icuio \
      --disable-layoutex --disable-tools --with-data-packaging=static \
      CC=$CC_HOST CXX=$CXX_HOST CXXFLAGS="-O2 -std=c++17" CFLAGS=-O2 CPPFLAGS="-DU_STATIC_IMPLEMENTATION" >/dev/null &&
    mkdir -p lib bin && make -j "$JOBS" -C stubdata >/dev/null 2>&1 && make -j "$JOBS" -C common >../_win.log 2>&1 &&
    make -j "$JOBS" -C i18n >>../_win.log 2>&1)
  install -d "$prefix/include/unicode"
  install -m 644 "$d"/source/common/unicode/*.h "$d"/source/i18n/unicode/*.h "$prefix/include/unicode/"
  install -m 644 "$d/_win/lib/libsicuuc.a" "$prefix/lib/libicuuc.a"
  install -m 644 "$d/_win/lib/libsicuin.a" "$prefix/lib/libicuin.a"
  install -m 644 "$d/_win/stubdata/libsicudt.a" "$prefix/lib/libicudata.a" 2>/dev/null ||
    install -m 644 "$d"/_win/lib/libsicudt.a "$prefix/lib/libicudata.a"
  cat >"$prefix/lib/pkgconfig/icu-uc.pc" <<EOF
prefix=$prefix
Name: icu-uc
Description: International Components for Unicode: common library with stub data
Version: ${ver[icu]}
Libs: -L\${prefix}/lib -licuuc -licudata
Cflags: -I\${prefix}/include -DU_STATIC_IMPLEMENTATION
EOF
  cat >"$prefix/lib/pkgconfig/icu-i18n.pc" <<EOF
prefix=$prefix
Name: icu-i18n
Description: International Components for Unicode: internationalisation library
Version: ${ver[icu]}
Requires: icu-uc
Libs: -L\${prefix}/lib -licuin
Cflags: -I\${prefix}/include -DU_STATIC_IMPLEMENTATION
EOF
}

build_qrencode() {
  local d
  d=$(unpack qrencode)
  cmake_build "$d" -DWITH_TOOLS=NO -DWITH_TESTS=NO -DWITHOUT_PNG=YES
}

build_libpng1.6() {
  local d
  d=$(unpack libpng1.6)
  cmake_build "$d" -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DPNG_TOOLS=OFF -DZLIB_ROOT="$prefix"
}

build_libjpeg-turbo() {
  local d
  d=$(unpack libjpeg-turbo)
  cmake_build "$d" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=ON -DWITH_JAVA=OFF -DWITH_SIMD=ON \
    -DCMAKE_INSTALL_LIBDIR="$prefix/lib"
}

build_fmtlib() {
  local d
  d=$(unpack fmtlib)
  cmake_build "$d" -DFMT_TEST=OFF -DFMT_DOC=OFF -DFMT_INSTALL=ON
}

build_ffmpeg() {
  local d
  d=$(unpack ffmpeg)
  # Only what the program calls: the MOV/MP4 demuxer and the MP4 muxer on its
  # own I/O, no codecs, devices, filters, network or external libraries.
  (cd "$d" && mkdir -p _win && cd _win &&
    ../configure --prefix="$prefix" --target-os=mingw32 --arch=x86_64 --cross-prefix=$HOST- \
      --cc=$CC_HOST --cxx=$CXX_HOST --enable-static --disable-shared --disable-programs --disable-doc \
      --disable-everything --disable-autodetect --disable-network --disable-avdevice --disable-swscale \
      --disable-swresample --disable-avfilter --disable-postproc --disable-debug \
      --enable-demuxer=mov --enable-muxer=mp4 --pkg-config=pkg-config >/dev/null &&
    make -j "$JOBS" >/dev/null 2>&1 && make install >/dev/null 2>&1)
}

build_googletest() {
  local d
  d=$(unpack googletest)
  cmake_build "$d" -Dgtest_disable_pthreads=OFF
}

build_cpp-httplib() {
  local d
  d=$(unpack cpp-httplib)
  # The whole library in its header, as the upstream source ships it.
  install -m 644 "$d/httplib.h" "$prefix/include/"
}

export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
export PKG_CONFIG_PATH=""
for entry in "${libs[@]}"; do
  read -r src _ <<<"$entry"
  [ -f "$out/stamps/$src" ] && continue
  start=$(date +%s)
  say "$src ${ver[$src]}"
  # Not in a condition, so that -e holds inside.
  set +e
  (set -e; "build_$src")
  rc=$?
  set -e
  [ "$rc" = 0 ] || { say "$src failed"; exit 1; }
  echo "$(($(date +%s) - start))" >"$out/stamps/$src"
done
# Header-only: Debian's installed headers as they are.
rm -rf "$prefix/include/nlohmann"
cp -r /usr/include/nlohmann "$prefix/include/"
[ -n "${QUILLOMAR_WIN_KEEP_BUILD:-}" ] || rm -rf "$out/build"
touch "$out/done"
echo "$prefix"

# Sourced by ./run and ./test: installs the Debian packages that are missing,
# with one apt-get call, only when something is missing.
# shellcheck shell=bash

SORVADEL_BUILD_PACKAGES=(
  build-essential cmake ninja-build lld pkg-config
  qtbase5-dev qttools5-dev-tools qt5keychain-dev libgmime-3.0-dev nlohmann-json3-dev libcurl4-openssl-dev
  libpcre2-dev libxlsxwriter-dev zlib1g-dev libsqlite3-dev libqt5charts5-dev libmimalloc-dev
  dpkg-dev file
)
SORVADEL_RUN_PACKAGES=(xvfb xauth fonts-dejavu-core fonts-wqy-microhei gnome-keyring dbus-x11 qt5-image-formats-plugins qttranslations5-l10n)
SORVADEL_TEST_PACKAGES=(
  libqt5sql5-sqlite dovecot-imapd dante-server tinyproxy microsocks python3 python3-xlrd python3-openpyxl python3-vobject openssl
  imagemagick libreoffice-calc-nogui
  desktop-file-utils appstream groff-base
)
# Only for tools/screenshots.sh and tools/render-icons.sh.
SORVADEL_MEDIA_PACKAGES=(librsvg2-bin optipng)

# Only for tests/fuzz/run-fuzzers.sh (libFuzzer needs clang); ./test and CI
# do not install these.
SORVADEL_FUZZ_PACKAGES=(clang libclang-rt-14-dev)

sorvadel_missing_packages() {
  local p missing=()
  for p in "$@"; do
    [[ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" == *'install ok installed'* ]] || missing+=("$p")
  done
  printf '%s\n' "${missing[@]}"
}

sorvadel_install_packages() {
  local missing
  mapfile -t missing < <(sorvadel_missing_packages "$@" | sed '/^$/d')
  [ "${#missing[@]}" -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq || true
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The sanitized test build (./test, tools/screenshots.sh) in folder $2 of the
# sources in $1. Ninja keeps both processors busy (make waits for a library
# before the programs that use it start compiling); a folder configured for
# another generator is made afresh. Line tables (-g1) are all a sanitizer's
# report needs and cost a third less to compile than full debug information;
# lld links the many test programs in a fraction of ld's time; the libraries
# compile eight sources to a unit (SORVADEL_UNITY). The benchmark programs
# are built by tests/scripts/release-build instead. ccache, when installed,
# keeps what was compiled for the next build.
sorvadel_configure_test_build() {
  local here="$1" build="$2" launcher=()
  if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
  if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$build/CMakeCache.txt"; then
    rm -rf "$build"
  fi
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
    -DSORVADEL_SANITIZE=ON -DSORVADEL_TESTS=ON -DSORVADEL_BENCH=OFF -DSORVADEL_LLD=ON -DSORVADEL_UNITY=ON \
    "${launcher[@]}" >/dev/null
}

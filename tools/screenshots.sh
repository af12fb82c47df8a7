#!/usr/bin/env bash
# Takes the screenshots the README and the AppStream metainfo show: the main
# window after an extraction from a seeded mailbox on the test Dovecot, in
# the light and the dark theme, under a virtual X display. Writes optimised
# PNG files to docs/screenshots/ (or the folder given), and beside them
# continue-question.png, the question a stopped run brings on the next
# Extract (to look at; not shipped). One command, as root:
#
#   tools/screenshots.sh [OUTPUT_FOLDER [LANGUAGE]]
#
# LANGUAGE (a file name of resources/lang without .csv, English by default)
# is for looking at the window in another language; the shipped pictures
# are English.
#
# It installs what is missing, builds the driver in build-test/ (configured as
# ./test does), then runs the test services and the driver in a private
# network namespace, since the services listen on fixed loopback addresses.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$(realpath -m "${1:-$here/docs/screenshots}")"
language="${2:-English}"

if [ -z "${SORVADEL_SHOTS_INSIDE:-}" ]; then
  [ "$(id -u)" = 0 ] || { echo "run as root (the test Dovecot and the network namespace need it)" >&2; exit 1; }
  # shellcheck source=tools/deps.sh
  . "$here/tools/deps.sh"
  sorvadel_install_packages "${SORVADEL_BUILD_PACKAGES[@]}" "${SORVADEL_RUN_PACKAGES[@]}" \
    "${SORVADEL_TEST_PACKAGES[@]}" "${SORVADEL_MEDIA_PACKAGES[@]}"
  build="$here/build-test"
  sorvadel_configure_test_build "$here" "$build"
  cmake --build "$build" -j"$(nproc)" --target sorvadel-screenshots
  mkdir -p "$out"
  exec unshare -n env SORVADEL_SHOTS_INSIDE=1 bash -c 'ip link set lo up && exec "$0" "$1" "$2"' "$0" "$out" "$language"
fi

state="$(mktemp -d /tmp/sorvadel-shots.XXXXXX)"
chmod 755 "$state"
cleanup() {
  "$here/tests/scripts/services" stop "$state" || true
  rm -rf "$state"
}
trap cleanup EXIT
"$here/tests/scripts/services" start "$state" >/dev/null
set -a
# shellcheck disable=SC1091
. "$state/env"
set +a
export HOME="$state/home" ASAN_OPTIONS=detect_leaks=0
mkdir -p "$HOME"
# The app password is read from the credential store: an unlocked keyring in a
# private D-Bus session, as ./test has it.
xvfb-run -a -s "-screen 0 1440x900x24 -nolisten tcp" \
  dbus-run-session -- sh -c 'echo -n throwaway | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' \
  sh "$here/build-test/tests/sorvadel-screenshots" "$out" "$language"
optipng -quiet -o5 -strip all "$out"/main-light.png "$out"/main-dark.png
ls -l "$out"/main-light.png "$out"/main-dark.png

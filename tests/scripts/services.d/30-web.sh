#!/usr/bin/env bash
# HTTPS test server for the documents feed and the version file, on
# 127.0.0.5, serving tests/scripts/web/routes.txt. A second instance with the
# certificate of another host name checks host-name verification.
set -euo pipefail
action="$1"; state="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
d="$state/web"
py=/usr/bin/python3; [ -x "$py" ] || py=python3

case "$action" in
start)
  mkdir -p "$d"
  # shellcheck disable=SC1091
  . <(grep -E '^SORVADEL_TEST_(CERT|KEY|OTHER_CERT|OTHER_KEY)=' "$state/env" | sed 's/^/export /')
  start_one() { # name cert key
    "$py" "$here/webserver.py" --host 127.0.0.5 --cert "$2" --key "$3" \
      --routes "$here/web/routes.txt" --portfile "$d/$1.port" >"$d/$1.log" 2>&1 &
    echo $! > "$d/$1.pid"
  }
  start_one main "$SORVADEL_TEST_CERT" "$SORVADEL_TEST_KEY"
  start_one other "$SORVADEL_TEST_OTHER_CERT" "$SORVADEL_TEST_OTHER_KEY"
  for _ in $(seq 100); do
    [ -s "$d/main.port" ] && [ -s "$d/other.port" ] && break
    sleep 0.05
  done
  if ! [ -s "$d/main.port" ] || ! [ -s "$d/other.port" ]; then
    echo "web test server did not start:" >&2; cat "$d"/*.log >&2; exit 1
  fi
  {
    echo "SORVADEL_TEST_WEB_BASE=https://127.0.0.5:$(cat "$d/main.port")"
    echo "SORVADEL_TEST_WEB_OTHER_BASE=https://127.0.0.5:$(cat "$d/other.port")"
  } >> "$state/env"
  ;;
stop)
  for n in main other; do
    [ -f "$d/$n.pid" ] && kill "$(cat "$d/$n.pid")" 2>/dev/null || true
  done
  ;;
esac

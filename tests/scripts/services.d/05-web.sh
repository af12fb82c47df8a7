#!/usr/bin/env bash
# HTTPS test servers for the documents feed and the version file, serving
# tests/scripts/web/routes.txt:
#   main   127.0.0.5, free port, the shared test certificate
#   other  127.0.0.5, free port, the certificate for "other.invalid"
#          (host-name verification must refuse it)
#   proxied 127.0.0.10:993, its own certificate from the test CA: the test
#          HTTP proxy tunnels to port 993 only, and 127.0.0.4 ... 127.0.0.9
#          port 993 belong to the scripted IMAP servers of other tests
# All three also play the OAuth authorization server under /oauth/
# (tests/scripts/oauthserver.py), sharing one state file, so that a token
# issued through a proxy is known everywhere. They start before Dovecot,
# whose oauth2 passdb checks tokens at the main server's /oauth/introspect.
set -euo pipefail
action="$1"; state="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
d="$state/web"
py=/usr/bin/python3; [ -x "$py" ] || py=python3
names=(main other proxied)

case "$action" in
start)
  mkdir -p "$d"
  rm -f "$d"/*.port "$d"/oauth-state.json*
  ca="$state/ca"
  # A certificate for 127.0.0.10 from the test CA.
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.10" -keyout "$d/proxied.key" \
    -out "$d/proxied.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.10\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > "$d/proxied.cnf"
  openssl x509 -req -in "$d/proxied.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial \
    -days 2 -extfile "$d/proxied.cnf" -out "$d/proxied.pem" 2>/dev/null
  start_one() { # name host port cert key
    "$py" "$here/webserver.py" --host "$2" --port "$3" --cert "$4" --key "$5" \
      --routes "$here/web/routes.txt" --portfile "$d/$1.port" \
      --oauth-state "$d/oauth-state.json" >"$d/$1.log" 2>&1 &
    echo $! > "$d/$1.pid"
  }
  start_one main 127.0.0.5 0 "$ca/server.pem" "$ca/server.key"
  start_one other 127.0.0.5 0 "$ca/other.pem" "$ca/other.key"
  start_one proxied 127.0.0.10 993 "$d/proxied.pem" "$d/proxied.key"
  for _ in $(seq 100); do
    [ -s "$d/main.port" ] && [ -s "$d/other.port" ] && [ -s "$d/proxied.port" ] && break
    sleep 0.05
  done
  for n in "${names[@]}"; do
    if ! [ -s "$d/$n.port" ]; then
      echo "05-web.sh: web test server $n did not start:" >&2; cat "$d/$n.log" >&2; exit 1
    fi
  done
  {
    echo "SORVADEL_TEST_WEB_BASE=https://127.0.0.5:$(cat "$d/main.port")"
    echo "SORVADEL_TEST_WEB_OTHER_BASE=https://127.0.0.5:$(cat "$d/other.port")"
    echo "SORVADEL_TEST_WEB_PROXIED_BASE=https://127.0.0.10:$(cat "$d/proxied.port")"
    echo "SORVADEL_TEST_OAUTH_BASE=https://127.0.0.5:$(cat "$d/main.port")/oauth"
    echo "SORVADEL_TEST_OAUTH_PROXIED_BASE=https://127.0.0.10:$(cat "$d/proxied.port")/oauth"
  } >> "$state/env"
  ;;
stop)
  for n in "${names[@]}"; do
    [ -f "$d/$n.pid" ] && kill "$(cat "$d/$n.pid")" 2>/dev/null || true
  done
  ;;
esac

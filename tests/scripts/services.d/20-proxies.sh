#!/usr/bin/env bash
# Proxies on loopback, each on a free port and each with a log file, so that a
# test can prove its connection really went through the proxy:
#   danted     SOCKS4 and SOCKS5 without authentication
#   microsocks SOCKS5 only (a second, independent implementation)
#   tinyproxy  HTTP CONNECT (to port 993 only, like the IMAP servers)
set -euo pipefail
action="$1"; state="$2"
d="$state/proxies"

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits until something accepts TCP connections on 127.0.0.1:$1.
wait_listening() {
  local port="$1" name="$2" i
  for i in $(seq 1 100); do
    if python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 0.2).close()' "$port" 2>/dev/null; then
      return 0
    fi
    sleep 0.05
  done
  echo "20-proxies.sh: $name does not listen on 127.0.0.1:$port" >&2
  return 1
}

start() {
  mkdir -p "$d"
  chmod 755 "$d"

  # Dante: SOCKS4 and SOCKS5, no authentication, connects only within 127/8.
  local socks_port; socks_port="$(free_port)"
  cat > "$d/danted.conf" <<EOF
logoutput: $d/danted.log
internal: 127.0.0.1 port = $socks_port
external: 127.0.0.1
clientmethod: none
socksmethod: none
user.privileged: root
user.unprivileged: nobody
client pass {
  from: 127.0.0.0/8 to: 0.0.0.0/0
}
socks pass {
  from: 127.0.0.0/8 to: 127.0.0.0/8
  command: connect
  protocol: tcp
  log: connect disconnect error
}
socks block {
  from: 0.0.0.0/0 to: 0.0.0.0/0
  log: connect error
}
EOF
  : > "$d/danted.log"
  danted -f "$d/danted.conf" -p "$d/danted.pid" -N 1 >"$d/danted.out" 2>&1 &
  echo $! > "$d/danted.launcher"

  # microsocks: SOCKS5 only; it reports each client on its standard error.
  local micro_port; micro_port="$(free_port)"
  : > "$d/microsocks.log"
  microsocks -i 127.0.0.1 -p "$micro_port" >>"$d/microsocks.log" 2>&1 &
  echo $! > "$d/microsocks.launcher"

  # tinyproxy: HTTP CONNECT; Debian's default allows CONNECT to 443 and 563
  # only, so port 993 is allowed explicitly. It drops to nobody, so its log
  # file must be writable by that user.
  local http_port; http_port="$(free_port)"
  : > "$d/tinyproxy.log"
  chown nobody:nogroup "$d/tinyproxy.log"
  cat > "$d/tinyproxy.conf" <<EOF
Port $http_port
Listen 127.0.0.1
Allow 127.0.0.0/8
ConnectPort 993
User nobody
Group nogroup
LogFile "$d/tinyproxy.log"
LogLevel Connect
MaxClients 20
Timeout 60
EOF
  tinyproxy -d -c "$d/tinyproxy.conf" >"$d/tinyproxy.out" 2>&1 &
  echo $! > "$d/tinyproxy.launcher"

  wait_listening "$socks_port" danted || { cat "$d/danted.out" "$d/danted.log" >&2; exit 1; }
  wait_listening "$micro_port" microsocks || { cat "$d/microsocks.log" >&2; exit 1; }
  wait_listening "$http_port" tinyproxy || { cat "$d/tinyproxy.out" "$d/tinyproxy.log" >&2; exit 1; }

  {
    echo "SORVADEL_TEST_SOCKS_PORT=$socks_port"
    echo "SORVADEL_TEST_SOCKS_LOG=$d/danted.log"
    echo "SORVADEL_TEST_MICROSOCKS_PORT=$micro_port"
    echo "SORVADEL_TEST_MICROSOCKS_LOG=$d/microsocks.log"
    echo "SORVADEL_TEST_HTTPPROXY_PORT=$http_port"
    echo "SORVADEL_TEST_HTTPPROXY_LOG=$d/tinyproxy.log"
  } >> "$state/env"
}

stop() {
  local name pid
  # Each server runs in the foreground as the child recorded at start; Dante
  # may have forked helpers, which its own pid file and process group name.
  for name in tinyproxy microsocks danted; do
    [ -f "$d/$name.launcher" ] || continue
    pid="$(cat "$d/$name.launcher")"
    kill "$pid" 2>/dev/null || true
  done
  if [ -f "$d/danted.pid" ]; then
    kill "$(cat "$d/danted.pid")" 2>/dev/null || true
  fi
  sleep 0.2
  for name in tinyproxy microsocks danted; do
    [ -f "$d/$name.launcher" ] || continue
    pid="$(cat "$d/$name.launcher")"
    kill -9 "$pid" 2>/dev/null || true
  done
}

case "$action" in
  start) start ;;
  stop) stop ;;
esac

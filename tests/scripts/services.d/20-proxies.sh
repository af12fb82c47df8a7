#!/usr/bin/env bash
# Proxies on loopback, each on a free port and each with a log file, so that a
# test can prove its connection really went through the proxy:
#   danted     SOCKS4 and SOCKS5 without authentication
#   microsocks SOCKS5 only (a second, independent implementation)
#   tinyproxy  HTTP CONNECT (to port 993 only, like the IMAP servers)
# and two that ask for a user name and password (PROXY_USER, and each its
# own password: tinyproxy takes letters, digits and dashes only):
#   danted     SOCKS5 with RFC 1929, checked against a throwaway system user
#   tinyproxy  HTTP CONNECT with Basic authentication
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

  # The same two with authentication. Dante checks the user name and
  # password against the system's users: a locked-down user of its own,
  # made once, with no home and no shell.
  # A blank and a letter beyond ASCII in Dante's password: RFC 1929 carries
  # them as UTF-8.
  local auth_user=sorvadel-proxy auth_pass='päss w0rd' http_pass='pass-w0rd'
  id "$auth_user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$auth_user"
  echo "$auth_user:$auth_pass" | chpasswd
  local socksauth_port; socksauth_port="$(free_port)"
  sed -e "s|^logoutput: .*|logoutput: $d/danted-auth.log|" -e "s|^internal: .*|internal: 127.0.0.1 port = $socksauth_port|" \
      -e "s|^socksmethod: .*|socksmethod: username|" "$d/danted.conf" > "$d/danted-auth.conf"
  : > "$d/danted-auth.log"
  danted -f "$d/danted-auth.conf" -p "$d/danted-auth.pid" -N 1 >"$d/danted-auth.out" 2>&1 &
  echo $! > "$d/danted-auth.launcher"

  local httpauth_port; httpauth_port="$(free_port)"
  : > "$d/tinyproxy-auth.log"
  chown nobody:nogroup "$d/tinyproxy-auth.log"
  sed -e "s|^Port .*|Port $httpauth_port|" -e "s|^LogFile .*|LogFile \"$d/tinyproxy-auth.log\"|" "$d/tinyproxy.conf" > "$d/tinyproxy-auth.conf"
  echo "BasicAuth $auth_user $http_pass" >> "$d/tinyproxy-auth.conf"
  tinyproxy -d -c "$d/tinyproxy-auth.conf" >"$d/tinyproxy-auth.out" 2>&1 &
  echo $! > "$d/tinyproxy-auth.launcher"

  wait_listening "$socks_port" danted || { cat "$d/danted.out" "$d/danted.log" >&2; exit 1; }
  wait_listening "$micro_port" microsocks || { cat "$d/microsocks.log" >&2; exit 1; }
  wait_listening "$http_port" tinyproxy || { cat "$d/tinyproxy.out" "$d/tinyproxy.log" >&2; exit 1; }
  wait_listening "$socksauth_port" danted-auth || { cat "$d/danted-auth.out" "$d/danted-auth.log" >&2; exit 1; }
  wait_listening "$httpauth_port" tinyproxy-auth || { cat "$d/tinyproxy-auth.out" "$d/tinyproxy-auth.log" >&2; exit 1; }

  {
    echo "SORVADEL_TEST_SOCKS_PORT=$socks_port"
    echo "SORVADEL_TEST_SOCKS_LOG=$d/danted.log"
    echo "SORVADEL_TEST_MICROSOCKS_PORT=$micro_port"
    echo "SORVADEL_TEST_MICROSOCKS_LOG=$d/microsocks.log"
    echo "SORVADEL_TEST_HTTPPROXY_PORT=$http_port"
    echo "SORVADEL_TEST_HTTPPROXY_LOG=$d/tinyproxy.log"
    echo "SORVADEL_TEST_SOCKSAUTH_PORT=$socksauth_port"
    echo "SORVADEL_TEST_SOCKSAUTH_LOG=$d/danted-auth.log"
    echo "SORVADEL_TEST_HTTPAUTH_PORT=$httpauth_port"
    echo "SORVADEL_TEST_HTTPAUTH_LOG=$d/tinyproxy-auth.log"
    echo "SORVADEL_TEST_PROXY_USER=$auth_user"
    echo "SORVADEL_TEST_SOCKSAUTH_PASSWORD='$auth_pass'"  # quoted: the file is sourced
    echo "SORVADEL_TEST_HTTPAUTH_PASSWORD=$http_pass"
  } >> "$state/env"
}

stop() {
  local name pid
  # Each server runs in the foreground as the child recorded at start; Dante
  # may have forked helpers, which its own pid file and process group name.
  for name in tinyproxy tinyproxy-auth microsocks danted danted-auth; do
    [ -f "$d/$name.launcher" ] || continue
    pid="$(cat "$d/$name.launcher")"
    kill "$pid" 2>/dev/null || true
  done
  for name in danted danted-auth; do
    [ -f "$d/$name.pid" ] && kill "$(cat "$d/$name.pid")" 2>/dev/null || true
  done
  sleep 0.2
  for name in tinyproxy tinyproxy-auth microsocks danted danted-auth; do
    [ -f "$d/$name.launcher" ] || continue
    pid="$(cat "$d/$name.launcher")"
    kill -9 "$pid" 2>/dev/null || true
  done
}

case "$action" in
  start) start ;;
  stop) stop ;;
esac

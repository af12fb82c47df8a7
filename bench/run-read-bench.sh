#!/usr/bin/env bash
# Where lean reading pays (run as root, in a private network namespace): a
# throwaway Dovecot with COMPRESS, one generated mailbox, then `sorvadel-bench
# read` over it once per size from which lean reading starts, directly and
# through the latency relay (bytes down the link counted by the relay).
#
#   bench/run-read-bench.sh [COUNT=2000] [office]
#
# Environment: SORVADEL_BENCH_BELOWS (default "-1,0,4096,8192,16384,32768,65536";
# -1 is lean reading off), SORVADEL_BENCH_RTTS (default "0 50"),
# SORVADEL_BENCH_MBIT (default 20), SORVADEL_BENCH_COMPRESS=0 (no COMPRESS),
# SORVADEL_BENCH_BUILD, SORVADEL_BENCH_HOST, SORVADEL_BENCH_RELAY_HOST, SORVADEL_BENCH_SEED
# as for run-extract-bench.sh.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
count="${1:-2000}"
office="${2:-}"
build="${SORVADEL_BENCH_BUILD:-$root/build-bench}"
host="${SORVADEL_BENCH_HOST:-127.0.0.3}"
relay_host="${SORVADEL_BENCH_RELAY_HOST:-127.0.0.4}"
seed="${SORVADEL_BENCH_SEED:-1}"
belows="${SORVADEL_BENCH_BELOWS:--1,0,4096,8192,16384,32768,65536}"
rtts="${SORVADEL_BENCH_RTTS:-0 50}"
mbit="${SORVADEL_BENCH_MBIT:-20}"
compress=--compress; [ "${SORVADEL_BENCH_COMPRESS:-1}" = 0 ] && compress=
py=/usr/bin/python3; [ -x "$py" ] || py=python3
user=benchuser
[ "$(id -u)" = 0 ] || { echo "run as root" >&2; exit 1; }
bin="$build/sorvadel-bench"
[ -x "$bin" ] || { echo "build $bin first (see bench/README.md)" >&2; exit 1; }

state="$(mktemp -d /tmp/sorvadel-bench.XXXXXX)"
chmod 755 "$state"
d="$state/dovecot"
relay_pid=
dovecot_service() {
  SORVADEL_DOVECOT_HOST="$host" SORVADEL_DOVECOT_USERS="$user" SORVADEL_DOVECOT_INSTANCE=sorvadel-bench-dovecot \
    bash "$root/tests/scripts/services.d/10-dovecot.sh" "$1" "$state"
}
cleanup() {
  [ -n "$relay_pid" ] && { kill "$relay_pid" 2>/dev/null || true; wait "$relay_pid" 2>/dev/null || true; }
  dovecot_service stop || true
  rm -rf "$state"
}
trap cleanup EXIT
: > "$state/env"
bash "$root/tests/scripts/services.d/00-ca.sh" start "$state"
dovecot_service start
printf 'secret\n' > "$state/password"
"$py" "$here/gen-maildir.py" "$d/mail/$user/Maildir" "$count" "$seed" ${office:+--office}
chown -R 65534:65534 "$d/mail"
common=(--user "$user" --password-file "$state/password" --cafile "$state/ca/ca.pem" $compress)
"$bin" read --host "$host" "${common[@]}" --whole-below 0 INBOX >/dev/null  # index and page cache
for rtt in $rtts; do
  target="$host"
  if [ "$rtt" != 0 ]; then
    "$py" "$here/latency-relay.py" --listen "$relay_host:993" --target "$host:993" --rtt-ms "$rtt" \
      --mbit "$mbit" --count-file "$state/relay.count" > "$state/relay.out" 2>&1 &
    relay_pid=$!
    for _ in $(seq 50); do grep -q RELAYING "$state/relay.out" 2>/dev/null && break; sleep 0.1; done
    target="$relay_host"
  fi
  echo "== round trip $rtt ms${relay_pid:+, $mbit Mbit/s}, $count messages${office:+ (office)}"
  prev=0
  for b in ${belows//,/ }; do
    "$bin" read --host "$target" "${common[@]}" --whole-below "$b" INBOX
    if [ -n "$relay_pid" ]; then
      sleep 0.5
      down="$(awk '$1 == "down" { print $2 }' "$state/relay.count")"
      echo "   down the link: $((down - prev)) bytes"
      prev="$down"
    fi
  done
  if [ -n "$relay_pid" ]; then kill "$relay_pid"; wait "$relay_pid" 2>/dev/null || true; relay_pid=; fi
done

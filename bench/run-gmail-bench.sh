#!/usr/bin/env bash
# Gmail-like layout (run as root, in a private network namespace): the
# scripted server (tests/scripts/fakeimap.py, scenario "mime,gmail") holds
# the same generated messages in INBOX and in "[Gmail]/All Mail", under other
# UIDs but one X-GM-MSGID each, and offers COMPRESS=DEFLATE. Through the
# latency relay, in one run: `sorvadel-bench extract` of the all-mail label
# alone, then of INBOX and the all-mail label together; the bytes down the
# link of each, and whether both found the same values.
#
#   bench/run-gmail-bench.sh [COUNT=400] [RTT_MS=50] [MBIT=20]
#
# Environment: SORVADEL_BENCH_BUILD, SORVADEL_BENCH_SEED (default 1); the
# server listens on 127.0.0.5, the relay on 127.0.0.4.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
count="${1:-400}"
rtt="${2:-50}"
mbit="${3:-20}"
build="${SORVADEL_BENCH_BUILD:-$root/build-bench}"
seed="${SORVADEL_BENCH_SEED:-1}"
py=/usr/bin/python3; [ -x "$py" ] || py=python3
bin="$build/sorvadel-bench"
[ -x "$bin" ] || { echo "build $bin first (see bench/README.md)" >&2; exit 1; }

state="$(mktemp -d /tmp/sorvadel-bench.XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$state"
}
trap cleanup EXIT
: > "$state/env"
bash "$root/tests/scripts/services.d/00-ca.sh" start "$state"
"$py" "$here/gen-maildir.py" "$state/mail" "$count" "$seed" --office
printf 'p\n' > "$state/password"

"$py" "$root/tests/scripts/fakeimap.py" --cert "$state/ca/server.pem" --key "$state/ca/server.key" \
  --scenario mime,gmail --maildir "$state/mail" --hosts 127.0.0.5 > "$state/server.out" 2>&1 &
pids+=($!)
"$py" "$here/latency-relay.py" --listen 127.0.0.4:993 --target 127.0.0.5:993 --rtt-ms "$rtt" --mbit "$mbit" \
  --count-file "$state/relay.count" > "$state/relay.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q LISTENING "$state/server.out" 2>/dev/null && grep -q RELAYING "$state/relay.out" && break; sleep 0.2; done

prev=0
run() {
  local name="$1"; shift
  "$bin" extract --host 127.0.0.4 --user u --password-file "$state/password" --kind email --fields sftbcB \
    --cafile "$state/ca/ca.pem" --compress always --print "$@" 2>"$state/$name.err" | grep '^{' > "$state/$name.out" || true
  sleep 0.5
  local down; down="$(awk '$1 == "down" { print $2 }' "$state/relay.count")"
  echo "$name: $((down - prev)) bytes down the link"
  cat "$state/$name.err"
  eval "${name}_bytes=$((down - prev))"
  prev="$down"
}
echo "== Gmail-like layout: $count messages in INBOX and in [Gmail]/All Mail, round trip $rtt ms, $mbit Mbit/s"
run allmail "[Gmail]/All Mail"
run both INBOX "[Gmail]/All Mail"
"$py" - "$state/allmail.out" "$state/both.out" "$allmail_bytes" "$both_bytes" <<'PY'
import json, sys
a = [json.loads(l)["data"] for l in open(sys.argv[1], encoding="utf-8")]
b = [json.loads(l)["data"] for l in open(sys.argv[2], encoding="utf-8")]
one, two = int(sys.argv[3]), int(sys.argv[4])
print("  same values, all-mail alone and both labels: %s (%d)" % ("yes" if a == b else "NO", len(a)))
print("  both labels cost %.1f %% more bytes than the all-mail label alone" % (100.0 * (two - one) / one))
PY

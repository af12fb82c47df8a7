#!/usr/bin/env bash
# End-to-end extraction benchmark (run as root): a throwaway Dovecot with
# implicit TLS on a loopback address, one mailbox of generated messages
# written straight into its Maildir, then, for each round-trip time, in the
# same run and over the same mailbox:
#   server-limit   every message with one FETCH 1:* (BODY.PEEK[]), bytes counted
#   python         bench/extract_reference.py: imaplib + email + re, one FETCH per message
#   sorvadel-w1    sorvadel-bench extract --window 1 (one fetch in flight)
#   sorvadel-wN    sorvadel-bench extract at its default window (or SORVADEL_BENCH_WINDOW),
#                  reading whole messages (--whole), then reading lean
# For a round trip above 0 a latency relay of our own (bench/latency-relay.py)
# sits between the clients and Dovecot and counts the bytes it carries down
# the link for each run; Dovecot offers COMPRESS=DEFLATE after login, which
# the program uses there as with a server far away (--compress always), but
# not on loopback, as with a server on the same machine. The server and its
# files go away at the end.
#
#   bench/run-extract-bench.sh [COUNT=10000] [KIND=email] [FIELDS=sftbcB]
#
# Environment: SORVADEL_BENCH_RTTS (round trips in ms, default "0"),
# SORVADEL_BENCH_MBIT (a bandwidth cap for the relay, Mbit/s), SORVADEL_BENCH_WINDOW,
# SORVADEL_BENCH_FETCH_ONLY=1 (also the python client fetching without parsing),
# SORVADEL_BENCH_W1=0 (no window-1 run), SORVADEL_BENCH_OFFICE=1 (an office-like
# mailbox: gen-maildir.py --office), SORVADEL_BENCH_BASELINE (another build's
# sorvadel-bench, run the same way after ours: an earlier version to compare with),
# SORVADEL_BENCH_READ=B,B... (instead of the comparison: `sorvadel-bench read`
# once for each size below which messages are read whole, -1 for lean reading
# off: where lean reading pays),
# SORVADEL_BENCH_PERF=DIR (after the measured runs, the lean run again under
# `perf record -e cpu-clock`, and the baseline's too: DIR/lean-RTT.data,
# DIR/baseline-RTT.data, their samples sorted into buckets by perf-buckets.py),
# SORVADEL_BENCH_BUILD (default build-bench; built when the program is missing),
# SORVADEL_BENCH_HOST (default 127.0.0.3) and SORVADEL_BENCH_RELAY_HOST (default
# 127.0.0.4), addresses the test services leave free, SORVADEL_BENCH_SEED (default 1).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
count="${1:-10000}"
kind="${2:-email}"
fields="${3:-sftbcB}"
build="${SORVADEL_BENCH_BUILD:-$root/build-bench}"
host="${SORVADEL_BENCH_HOST:-127.0.0.3}"
relay_host="${SORVADEL_BENCH_RELAY_HOST:-127.0.0.4}"
seed="${SORVADEL_BENCH_SEED:-1}"
rtts="${SORVADEL_BENCH_RTTS:-0}"
mbit="${SORVADEL_BENCH_MBIT:-}"
window="${SORVADEL_BENCH_WINDOW:-}"
office=; [ "${SORVADEL_BENCH_OFFICE:-0}" = 1 ] && office=1
w1="${SORVADEL_BENCH_W1:-1}"
py=/usr/bin/python3; [ -x "$py" ] || py=python3
user=benchuser

[ "$(id -u)" = 0 ] || { echo "run as root (Dovecot runs its mail processes as uid 65534)" >&2; exit 1; }
command -v dovecot >/dev/null || { echo "dovecot is not installed" >&2; exit 1; }

bin="$build/sorvadel-bench"
if [ ! -x "$bin" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSORVADEL_SANITIZE=OFF -DSORVADEL_TESTS=OFF >/dev/null
  cmake --build "$build" --target sorvadel-bench -j"$(nproc)"
fi

state="$(mktemp -d /tmp/sorvadel-bench.XXXXXX)"
chmod 755 "$state"
d="$state/dovecot"
relay_pid=
dovecot_service() {
  SORVADEL_DOVECOT_HOST="$host" SORVADEL_DOVECOT_USERS="$user" SORVADEL_DOVECOT_INSTANCE=sorvadel-bench-dovecot \
    bash "$root/tests/scripts/services.d/10-dovecot.sh" "$1" "$state"
}
stop_relay() {
  if [ -n "$relay_pid" ]; then kill "$relay_pid" 2>/dev/null || true; wait "$relay_pid" 2>/dev/null || true; fi
  relay_pid=
}
cleanup() {
  stop_relay
  dovecot_service stop || true
  rm -rf "$state"
}
trap cleanup EXIT

: > "$state/env"
bash "$root/tests/scripts/services.d/00-ca.sh" start "$state"
dovecot_service start
printf 'secret\n' > "$state/password"

echo "writing $count messages ..."
"$py" "$here/gen-maildir.py" "$d/mail/$user/Maildir" "$count" "$seed" ${office:+--office}
chown -R 65534:65534 "$d/mail"

common=(--user "$user" --password-file "$state/password" --kind "$kind" --fields "$fields" --cafile "$state/ca/ca.pem")
# A first pass builds Dovecot's index and fills the page cache, so that no
# measured run pays for it.
echo "warm-up pass ..."
"$bin" extract --host "$host" "${common[@]}" INBOX >/dev/null 2>&1

# The messages/s figure of a result line.
rate() { awk '/messages\/s/ { for (i = 1; i <= NF; i++) if ($i == "messages/s") print $(i - 1) }' "$1" | tail -1; }
peak() { awk '/peak/ { for (i = 1; i <= NF; i++) if ($i == "peak") print $(i + 1) }' "$1" | tail -1; }

same() {
  "$py" - "$1" "$2" "$3" "$4" <<'PY'
import json, sys
a = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
b = [json.loads(l) for l in open(sys.argv[2], encoding="utf-8")]
diff = [i for i in range(max(len(a), len(b))) if i >= len(a) or i >= len(b) or a[i] != b[i]]
if not diff:
    print("  same FoundItems in the same order, %s and %s: yes (%d)" % (sys.argv[3], sys.argv[4], len(b)))
else:
    i = diff[0]
    print("  same FoundItems in the same order, %s and %s: NO (%d of %d/%d differ; first at %d)"
          % (sys.argv[3], sys.argv[4], len(diff), len(a), len(b), i))
    print("    %s: %s" % (sys.argv[3], a[i] if i < len(a) else None))
    print("    %s: %s" % (sys.argv[4], b[i] if i < len(b) else None))
PY
}

for rtt in $rtts; do
  target="$host"
  if [ "$rtt" != 0 ]; then
    stop_relay
    rm -f "$state/relay.count"
    "$py" "$here/latency-relay.py" --listen "$relay_host:993" --target "$host:993" --rtt-ms "$rtt" \
      ${mbit:+--mbit "$mbit"} --count-file "$state/relay.count" > "$state/relay.out" 2>&1 &
    relay_pid=$!
    for _ in $(seq 50); do grep -q RELAYING "$state/relay.out" 2>/dev/null && break; sleep 0.1; done
    target="$relay_host"
  fi
  args=(--host "$target" "${common[@]}")
  # Through the relay the server stands for one far away: COMPRESS as there.
  ours=(); [ "$rtt" != 0 ] && ours=(--compress always)
  echo
  echo "== round trip ${rtt} ms${mbit:+, $mbit Mbit/s}: kind $kind, fields $fields, $count messages"
  prev=0
  # Bytes down the link since the last call, as the relay counted them.
  link() {
    [ "$rtt" != 0 ] || return 0
    sleep 0.5
    local down; down="$(awk '$1 == "down" { print $2 }' "$state/relay.count" 2>/dev/null || echo 0)"
    echo "  $1: $((down - prev)) bytes down the link"
    prev="$down"
  }
  if [ -n "${SORVADEL_BENCH_READ:-}" ]; then
    for b in ${SORVADEL_BENCH_READ//,/ }; do
      "$bin" read --host "$target" --user "$user" --password-file "$state/password" --cafile "$state/ca/ca.pem" \
        ${ours:+--compress} --whole-below "$b" INBOX
      link "read, whole below $b"
    done
    continue
  fi
  "$py" "$here/extract_reference.py" "${args[@]}" --server-limit INBOX >/dev/null 2>"$state/limit.err" || true
  link server-limit
  if [ "${SORVADEL_BENCH_FETCH_ONLY:-0}" = 1 ]; then
    "$py" "$here/extract_reference.py" "${args[@]}" --fetch-only INBOX >/dev/null 2>"$state/fetch.err" || true
    cat "$state/fetch.err"
    link python-fetch-only
  fi
  "$py" "$here/extract_reference.py" "${args[@]}" --print INBOX 2>"$state/py.err" | grep '^{' >"$state/py.out" || true
  link python
  : > "$state/w1.err"
  if [ "$w1" = 1 ]; then
    "$bin" extract "${args[@]}" "${ours[@]}" --window 1 --print INBOX 2>"$state/w1.err" | grep '^{' >"$state/w1.out" || true
    link sorvadel-w1
  fi
  "$bin" extract "${args[@]}" "${ours[@]}" ${window:+--window "$window"} --whole --print INBOX 2>"$state/whole.err" | grep '^{' >"$state/whole.out" || true
  link sorvadel-wN-whole
  "$bin" extract "${args[@]}" "${ours[@]}" ${window:+--window "$window"} --print INBOX 2>"$state/wn.err" | grep '^{' >"$state/wn.out" || true
  link sorvadel-wN-lean
  if [ -n "${SORVADEL_BENCH_BASELINE:-}" ]; then
    "$SORVADEL_BENCH_BASELINE" extract "${args[@]}" "${ours[@]}" ${window:+--window "$window"} --print INBOX 2>"$state/base.err" \
      | grep '^{' >"$state/base.out" || true
    link baseline
    sed 's/^/baseline: /' "$state/base.err"
    same "$state/py.out" "$state/base.out" python baseline
  fi
  cat "$state/limit.err" "$state/py.err" "$state/w1.err" "$state/whole.err" "$state/wn.err"
  [ "$w1" = 1 ] && same "$state/py.out" "$state/w1.out" python sorvadel-w1
  same "$state/py.out" "$state/whole.out" python sorvadel-wN-whole
  same "$state/py.out" "$state/wn.out" python sorvadel-wN-lean
  if [ -n "${SORVADEL_BENCH_PERF:-}" ]; then
    mkdir -p "$SORVADEL_BENCH_PERF"
    perf record -q -e cpu-clock -o "$SORVADEL_BENCH_PERF/lean-$rtt.data" -- \
      "$bin" extract "${args[@]}" "${ours[@]}" ${window:+--window "$window"} INBOX >/dev/null 2>&1 || true
    profiles=("$SORVADEL_BENCH_PERF/lean-$rtt.data")
    if [ -n "${SORVADEL_BENCH_BASELINE:-}" ]; then
      perf record -q -e cpu-clock -o "$SORVADEL_BENCH_PERF/baseline-$rtt.data" -- \
        "$SORVADEL_BENCH_BASELINE" extract "${args[@]}" "${ours[@]}" ${window:+--window "$window"} INBOX >/dev/null 2>&1 || true
      profiles+=("$SORVADEL_BENCH_PERF/baseline-$rtt.data")
    fi
    "$py" "$here/perf-buckets.py" "${profiles[@]}" || true
  fi
  "$py" - "$(rate "$state/wn.err")" "$(rate "$state/py.err")" "$(rate "$state/w1.err")" "$(rate "$state/limit.err")" \
    "$(peak "$state/wn.err")" "$(rate "$state/whole.err")" <<'PY'
import sys
ours, py, w1, limit, peak, whole = (float(x or 0) for x in sys.argv[1:])
ratio = lambda a, b: "%.1fx" % (a / b) if b else "-"
print("  sorvadel lean %.0f messages/s: %s the python script, %s whole messages, %s window 1, %.0f%% of the server limit; peak %.1f MB"
      % (ours, ratio(ours, py), ratio(ours, whole), ratio(ours, w1), 100 * ours / limit if limit else 0, peak))
PY
done

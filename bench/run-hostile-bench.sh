#!/usr/bin/env bash
# Servers that misbehave, measured: the scripted IMAP server
# (tests/scripts/fakeimap.py) in each hostile variant, sorvadel-bench extract
# with deletion on against it, the run's peak memory (maximum resident set
# size) and how long it took to end on its own; beside them, in the same run,
# the same mailbox served soundly (the reference).
#
#   bench/run-hostile-bench.sh            (as root: binds 127.0.0.5-9:993)
#
# Run it in a private network namespace when other servers may use the
# addresses: unshare -n sh -c 'ip link set lo up && bench/run-hostile-bench.sh'
# Environment: SORVADEL_BENCH_BUILD (default build-bench; built when missing).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${SORVADEL_BENCH_BUILD:-$root/build-bench}"
bench="$build/sorvadel-bench"
if [ ! -x "$bench" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSORVADEL_TESTS=OFF >/dev/null
  cmake --build "$build" --target sorvadel-bench -j"$(nproc)"
fi
work="$(mktemp -d /tmp/sorvadel-hostile.XXXXXX)"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

# A CA and a certificate for the loopback addresses.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=bench-ca -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.5 -keyout "$work/key.pem" -out "$work/req.pem" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.5,IP:127.0.0.6,IP:127.0.0.7,IP:127.0.0.8,IP:127.0.0.9\n' > "$work/ext"
openssl x509 -req -in "$work/req.pem" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
  -extfile "$work/ext" -out "$work/cert.pem" 2>/dev/null

# The mailbox: 200 office-like messages and one of 8 MB (sent 48 times over
# by "repeat", as the server that took the run to 863 MB did).
/usr/bin/python3 - "$work/mail" <<'PY'
import os, sys
d = os.path.join(sys.argv[1], "cur"); os.makedirs(d)
for i in range(200):
    body = ("Dear team, write to person%d@example.com or call 555-%03d-%04d.\n" % (i, i % 1000, i)) * 40
    att = ("QUJD" * 5000 + "\n") * (1 + i % 3)
    msg = ("From: Sender %d <s%d@example.com>\nTo: t%d@example.com\nSubject: report %d\nMIME-Version: 1.0\n"
           "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n%s\n--b\n"
           "Content-Type: application/pdf\nContent-Transfer-Encoding: base64\n\n%s--b--\n") % (i, i, i, i, body, att)
    open(os.path.join(d, "%04d.msg" % i), "w").write(msg)
big = "From: big@example.com\nSubject: big\n\n" + ("x" * 99 + "\n") * ((8 << 20) // 100)
open(os.path.join(d, "0000a.msg"), "w").write(big)
PY
printf 'secret' > "$work/password"

printf '%-22s %8s %10s %12s  %s\n' scenario exit seconds "peak MB" "how it ended"
for scenario in ${SORVADEL_HOSTILE_SCENARIOS:-mime mime,short mime,repeat mime,gmail,bomb mime,deep mime,flood}; do
  log="$work/fake.log"
  /usr/bin/python3 "$root/tests/scripts/fakeimap.py" --cert "$work/cert.pem" --key "$work/key.pem" \
    --scenario "$scenario" --maildir "$work/mail" >"$log" 2>&1 &
  fake=$!
  for _ in $(seq 50); do grep -q LISTENING "$log" && break; sleep 0.1; done
  host="$(sed -n 's/^LISTENING //p' "$log" | head -n 1)"
  start=$(date +%s.%N)
  set +e
  /usr/bin/time -f '%M' -o "$work/rss" "$bench" extract --host "$host" --user u --password-file "$work/password" \
    --cafile "$work/ca.pem" --kind email --delete --compress always INBOX >"$work/out" 2>"$work/err"
  status=$?
  set -e
  end=$(date +%s.%N)
  kill "$fake" 2>/dev/null || true
  wait "$fake" 2>/dev/null || true
  ended="$( (grep -oE 'status (ok|bad)' "$work/err" || true) | tail -n 1) $( (grep -E '^  [^u]' "$work/err" || true) | head -n 1 | cut -c3-90)"
  printf '%-22s %8s %10.1f %12.1f  %s\n' "$scenario" "$status" "$(echo "$end - $start" | bc)" \
    "$(echo "$(tail -n 1 "$work/rss") / 1024" | bc -l)" "$ended"
done

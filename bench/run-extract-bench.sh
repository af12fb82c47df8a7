#!/usr/bin/env bash
# End-to-end extraction benchmark (run as root): a throwaway Dovecot with
# implicit TLS on a loopback address, one mailbox of generated messages
# written straight into its Maildir, then `sorvadel-bench extract` and
# bench/extract_reference.py (imaplib + email + re) over the same mailbox in
# the same run, side by side. The server and its files go away at the end.
#
#   bench/run-extract-bench.sh [COUNT=10000] [KIND=email] [FIELDS=sftbcB]
#
# Environment: SORVADEL_BENCH_BUILD (default build-bench; built when the
# program is missing), SORVADEL_BENCH_HOST (default 127.0.0.3, an address the
# test services leave free), SORVADEL_BENCH_SEED (default 1).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
count="${1:-10000}"
kind="${2:-email}"
fields="${3:-sftbcB}"
build="${SORVADEL_BENCH_BUILD:-$root/build-bench}"
host="${SORVADEL_BENCH_HOST:-127.0.0.3}"
seed="${SORVADEL_BENCH_SEED:-1}"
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
dovecot_service() {
  SORVADEL_DOVECOT_HOST="$host" SORVADEL_DOVECOT_USERS="$user" SORVADEL_DOVECOT_INSTANCE=sorvadel-bench-dovecot \
    bash "$root/tests/scripts/services.d/10-dovecot.sh" "$1" "$state"
}
cleanup() {
  dovecot_service stop || true
  rm -rf "$state"
}
trap cleanup EXIT

: > "$state/env"
bash "$root/tests/scripts/services.d/00-ca.sh" start "$state"
dovecot_service start
printf 'secret\n' > "$state/password"

echo "writing $count messages ..."
"$py" "$here/gen-maildir.py" "$d/mail/$user/Maildir" "$count" "$seed"
chown -R 65534:65534 "$d/mail"

args=(--host "$host" --user "$user" --password-file "$state/password" --kind "$kind" --fields "$fields"
      --cafile "$state/ca/ca.pem" --print INBOX)
# A first pass builds Dovecot's index and fills the page cache, so that
# neither measured run pays for it.
echo "warm-up pass ..."
"$bin" extract "${args[@]}" >/dev/null 2>&1
echo "kind $kind, fields $fields, $count messages on $host:"
# The server's share alone: the same one FETCH per message, nothing parsed.
"$py" "$here/extract_reference.py" "${args[@]}" --fetch-only >/dev/null 2>"$state/fetch.err" || true
"$py" "$here/extract_reference.py" "${args[@]}" 2>"$state/py.err" | grep '^{' >"$state/py.out" || true
"$bin" extract "${args[@]}" 2>"$state/sv.err" | grep '^{' >"$state/sv.out" || true
cat "$state/fetch.err" "$state/py.err" "$state/sv.err"
"$py" - "$state/py.out" "$state/sv.out" <<'PY'
import json, sys
a = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
b = [json.loads(l) for l in open(sys.argv[2], encoding="utf-8")]
diff = [i for i in range(max(len(a), len(b))) if i >= len(a) or i >= len(b) or a[i] != b[i]]
if not diff:
    print("same FoundItems in the same order: yes (%d)" % len(b))
else:
    i = diff[0]
    print("same FoundItems in the same order: NO (%d of %d/%d differ; first at %d)" % (len(diff), len(a), len(b), i))
    print("  python:   %s" % (a[i] if i < len(a) else None))
    print("  sorvadel: %s" % (b[i] if i < len(b) else None))
PY

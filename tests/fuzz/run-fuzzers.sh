#!/usr/bin/env bash
# Builds the libFuzzer programs with clang (build-fuzz/, apart from the normal
# build) and runs every target for SECONDS each, two at a time, starting from
# tests/fuzz/corpus/<target>/ and tests/fuzz/regressions/<target>/. New
# interesting inputs go to build-fuzz/corpus/<target>/ (merge the useful ones
# into the kept corpus by hand); crashes, leaks and time-outs are written to
# build-fuzz/findings/<target>/. The last status line of each run ("cov:",
# "exec/s") is printed at the end and kept in build-fuzz/logs/<target>.log.
#
#   tests/fuzz/run-fuzzers.sh 600            # every target, ten minutes each
#   tests/fuzz/run-fuzzers.sh 60 message feed  # only these targets
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
seconds="${1:-60}"
shift || true
# shellcheck source=tools/deps.sh
. "$here/tools/deps.sh"
sorvadel_install_packages "${SORVADEL_BUILD_PACKAGES[@]}" "${SORVADEL_FUZZ_PACKAGES[@]}"

build="$here/build-fuzz"
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSORVADEL_FUZZ=ON -DSORVADEL_TESTS=OFF -DSORVADEL_BENCH=OFF >/dev/null
parallel="${FUZZ_PARALLEL:-2}"
cmake --build "$build" --target fuzzers -j"$parallel"

targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  targets=(imap_response mailbox_name message message_agreement matcher_agreement csv_translation json_config feed proxy_reply
    lean_reader journal_loader inflate)
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0"
mkdir -p "$build/logs"

run_one() {
  local t="$1" seeds="$here/tests/fuzz/corpus/$1" regs="$here/tests/fuzz/regressions/$1"
  local dirs=("$build/corpus/$t")
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  [ -d "$seeds" ] && dirs+=("$seeds")
  [ -d "$regs" ] && dirs+=("$regs")
  local opts=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix="$build/findings/$t/")
  [ -f "$here/tests/fuzz/dict/$t.dict" ] && opts+=(-dict="$here/tests/fuzz/dict/$t.dict")
  # The first folder takes what the run finds; the kept ones are only read.
  "$build/fuzz/fuzz_$t" "${opts[@]}" "${dirs[@]}" >"$build/logs/$t.log" 2>&1 || true
}

status=0
running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then wait -n || true; running=$((running - 1)); fi
done
wait || true

for t in "${targets[@]}"; do
  log="$build/logs/$t.log"
  last="$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)"
  printf '%-18s %s\n' "$t" "$last"
  if grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:|property violated|SUMMARY: ' "$log"; then
    echo "  FINDING: see $log and $build/findings/$t/"
    status=1
  fi
done
exit $status

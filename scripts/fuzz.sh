#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz (clang, ASan + UBSan, in build/fuzz) and runs them.
#
#   scripts/fuzz.sh [run] [SECONDS]      each target for SECONDS (default $VORLEN_FUZZ_SECONDS, else 60),
#                                        one after the other; stops at the first finding
#   scripts/fuzz.sh campaign [SECONDS]   each target for SECONDS (default 600) with
#                                        $VORLEN_FUZZ_JOBS parallel jobs (default: the number of cores);
#                                        a finding stops its target, the others still run
#   scripts/fuzz.sh build                build the targets and the seed corpus only
#
# $VORLEN_FUZZ_TARGETS picks targets (names as in build/fuzz/fuzz/, e.g. "fuzz_load fuzz_sraw").
# Both modes print, per target, the executions and the coverage reached (libFuzzer's cov: edges
# and ft: features). A crash, a sanitizer report, a timeout or running out of memory stops the
# run, prints the reproducer (path, hexdump, base64) and exits non-zero.
#
# Seeds are written by our writer into build/fuzz/seeds/<target> at every run; what the fuzzer
# adds is kept in build/fuzz/corpus/<target>, reproducers in build/fuzz/findings/<target>.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=run
case "${1:-}" in
  run | campaign | build) mode=$1; shift ;;
esac
if [ "$mode" = campaign ]; then
  seconds=${1:-${VORLEN_FUZZ_SECONDS:-600}}
  jobs=${VORLEN_FUZZ_JOBS:-$(nproc)}
else
  seconds=${1:-${VORLEN_FUZZ_SECONDS:-60}}
  jobs=1
fi
case "$seconds" in '' | *[!0-9]*) echo "fuzz.sh: SECONDS must be a whole number, got '$seconds'" >&2; exit 2 ;; esac

ROOT=$PWD
BUILD=${VORLEN_FUZZ_BUILD_DIR:-build/fuzz}
CXX_CLANG=$(command -v clang++ || true)
[ -n "$CXX_CLANG" ] || { echo "fuzz.sh: clang++ not found (scripts/setup.sh installs it)" >&2; exit 2; }

/usr/bin/cmake -S . -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER="$CXX_CLANG" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORLEN_FUZZ=ON -DVORLEN_BUILD_MODULE=OFF -DVORLEN_BUILD_TOOLS=OFF -DVORLEN_BUILD_TESTS=OFF >/dev/null
/usr/bin/cmake --build "$BUILD" -j2

rm -rf "$BUILD/seeds"
PYTHONPATH="$ROOT/writer${PYTHONPATH:+:$PYTHONPATH}" "$ROOT/.venv/bin/python" tests/fuzz/make_corpus.py "$BUILD/seeds"
[ "$mode" = build ] && exit 0

targets=${VORLEN_FUZZ_TARGETS:-$(cd "$BUILD/fuzz" && ls fuzz_* | sort | tr '\n' ' ')}
[ -n "${targets// /}" ] || { echo "fuzz.sh: no fuzz targets were built" >&2; exit 2; }

# Prints one finding: where it is, its first bytes as a hexdump, and all of it as base64
# when that is short enough to paste back (base64 -d > repro; build/fuzz/fuzz/<target> repro).
print_reproducer() {
  local file=$1 size
  size=$(stat -c %s "$file")
  echo "reproducer: $ROOT/$file ($size bytes)"
  od -A x -t x1z -v "$file" | head -n 32
  [ "$size" -gt 512 ] && echo "  ... (first 512 bytes shown)"
  if [ "$size" -le 65536 ]; then
    echo "base64:"
    base64 -w 76 "$file"
  else
    echo "(base64 not shown: over 64 KiB; the file above holds it)"
  fi
}

summary=()
failed=0
for target in $targets; do
  exe=$BUILD/fuzz/$target
  [ -x "$exe" ] || { echo "fuzz.sh: no target $target in $BUILD/fuzz" >&2; exit 2; }
  corpus=$BUILD/corpus/$target
  findings=$BUILD/findings/$target
  log=$BUILD/logs/$target.log
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  stamp=$BUILD/logs/$target.started
  touch "$stamp"

  args=(-max_len=1048576 -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560
        -dict=tests/fuzz/vorlen.dict -artifact_prefix="$findings/" -close_fd_mask=3 -print_final_stats=1)
  [ "$jobs" -gt 1 ] && args+=(-fork="$jobs")
  echo "== $target: ${seconds}s, $jobs job(s); log $log"
  status=0
  "$exe" "${args[@]}" "$corpus" "$BUILD/seeds/$target" >"$log" 2>&1 || status=$?

  # The last status line: "#<executions> ... cov: <edges> ft: <features> corp: <units>/...".
  line=$(grep -E '^#[0-9]+[:[:space:]].*cov: [0-9]+' "$log" | tail -n 1 || true)
  execs=$(sed -nE 's/^#([0-9]+).*/\1/p' <<<"$line")
  cov=$(sed -nE 's/.*cov: ([0-9]+).*/\1/p' <<<"$line")
  ft=$(sed -nE 's/.*ft: ([0-9]+).*/\1/p' <<<"$line")
  units=$(find "$corpus" -type f | wc -l)
  summary+=("$(printf '%-18s %12s execs  cov %6s  ft %7s  corpus %6s  %s' "$target" "${execs:-?}" "${cov:-?}" \
    "${ft:-?}" "$units" "$([ "$status" = 0 ] && echo ok || echo "FAILED (exit $status)")")")

  new_findings=$(find "$findings" -type f -newer "$stamp" \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' \
                 -o -name 'leak-*' \) | sort)
  if [ "$status" != 0 ] || [ -n "$new_findings" ]; then
    failed=1
    echo "== $target: FINDING (exit $status); the end of its log:"
    grep -v -E '^(#[0-9]+|INFO:|Loaded |MS:|Done |stat::)' "$log" | tail -n 60 || true
    for file in $new_findings; do
      print_reproducer "$file"
    done
    # A campaign goes on with the other targets; a run stops here.
    [ "$mode" = campaign ] || break
  fi
done

echo "== fuzz summary ($mode, ${seconds}s per target, $jobs job(s))"
printf '%s\n' "${summary[@]}"
exit $failed

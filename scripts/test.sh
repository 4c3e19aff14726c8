#!/usr/bin/env bash
# Runs every check, in stages:
#   quick  build the core, the module, the tool and the C++ tests (build/dev), then run the
#          GoogleTest suites through CTest and pytest against the built module;
#   asan   the same build and tests under AddressSanitizer and UBSan (build/asan);
#   fuzz   each libFuzzer target of tests/fuzz for $VORLEN_FUZZ_SECONDS (default 40) seconds
#          (scripts/fuzz.sh; a finding fails the stage and its reproducer is printed).
# VORLEN_STAGES picks stages ("quick", "quick asan", ...; default: all three, in that order).
# VORLEN_SANITIZE=1 alone runs the asan stage only. Exits non-zero when any stage fails;
# every stage runs even after an earlier one failed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

PY=$PWD/.venv/bin/python
if [ -n "${VORLEN_STAGES:-}" ]; then
  stages=${VORLEN_STAGES//,/ }
elif [ "${VORLEN_SANITIZE:-0}" = 1 ]; then
  stages=asan
else
  stages="quick asan fuzz"
fi
for stage in $stages; do
  case "$stage" in
    quick | asan | fuzz) ;;
    *) echo "test.sh: unknown stage '$stage' (quick, asan, fuzz)" >&2; exit 2 ;;
  esac
done

# Builds into $1 with sanitizers when $2 is 1, then runs CTest and pytest there.
run_suite() {
  local build=$1 sanitize=$2 status=0 rc=0
  local cmake_args=(-DVORLEN_BUILD_TESTS=ON -DVORLEN_WERROR=ON -DPython_EXECUTABLE="$PY"
                    -Dpybind11_DIR="$("$PY" -m pybind11 --cmakedir)")
  if [ "$sanitize" = 1 ]; then
    cmake_args+=(-DVORLEN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  else
    cmake_args+=(-DVORLEN_SANITIZE=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  fi
  /usr/bin/cmake -S . -B "$build" -G Ninja "${cmake_args[@]}" >/dev/null || return 1
  /usr/bin/cmake --build "$build" -j2 || return 1

  # A suite that finds no tests has not tested anything: both runners fail on it.
  (cd "$build" && ctest --output-on-failure --no-tests=error -j2) || status=1

  (
    export PYTHONPATH="$PWD/$build/python:$PWD/writer${PYTHONPATH:+:$PYTHONPATH}"
    export VORLEN_DUMP="$PWD/$build/bin/vorlen-dump"
    if [ "$sanitize" = 1 ]; then
      # The interpreter itself is not instrumented: the runtime must come first (with the
      # C++ library, whose exception entry points it wraps), and CPython's own allocations
      # at exit are not leaks of ours.
      export LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libstdc++.so)"
      export ASAN_OPTIONS=detect_leaks=0
    fi
    # The wheel is built and tried once, in the plain build: a compiler run under the
    # sanitizer runtime proves nothing about the reader.
    local select=()
    [ "$sanitize" = 1 ] && select=(-m "not wheel")
    "$PY" -m pytest -q "${select[@]}" tests/python
  ) || rc=$?
  if [ "$rc" = 5 ]; then
    echo "test.sh: pytest collected no tests" >&2
    status=1
  elif [ "$rc" != 0 ]; then
    status=1
  fi
  return $status
}

passed=0
failed=0
failed_stages=()
for stage in $stages; do
  echo "==== stage $stage"
  started=$SECONDS
  rc=0
  case "$stage" in
    quick) run_suite "${VORLEN_BUILD_DIR:-build/dev}" 0 || rc=$? ;;
    asan) run_suite "${VORLEN_ASAN_BUILD_DIR:-build/asan}" 1 || rc=$? ;;
    fuzz) bash scripts/fuzz.sh run "${VORLEN_FUZZ_SECONDS:-40}" || rc=$? ;;
  esac
  if [ "$rc" = 0 ]; then
    passed=$((passed + 1))
    echo "==== stage $stage passed ($((SECONDS - started))s)"
  else
    failed=$((failed + 1))
    failed_stages+=("$stage")
    echo "==== stage $stage FAILED ($((SECONDS - started))s)"
  fi
done

((failed == 0)) || echo "failed stages: ${failed_stages[*]}"
echo "stages: $passed passed, $failed failed"
exit $((failed > 0))

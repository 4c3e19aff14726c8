#!/usr/bin/env bash
# Builds the core, the module, the tool and the C++ tests, then runs every test:
# GoogleTest through CTest, then pytest against the built module.
# VORLEN_SANITIZE=1 builds and runs it all with AddressSanitizer and UBSan (in build/asan).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

PY=$PWD/.venv/bin/python
cmake_args=(-DVORLEN_BUILD_TESTS=ON -DVORLEN_WERROR=ON -DPython_EXECUTABLE="$PY" -Dpybind11_DIR="$("$PY" -m pybind11 --cmakedir)")
if [ "${VORLEN_SANITIZE:-0}" = 1 ]; then
  BUILD=${VORLEN_BUILD_DIR:-build/asan}
  cmake_args+=(-DVORLEN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
else
  BUILD=${VORLEN_BUILD_DIR:-build/dev}
  cmake_args+=(-DVORLEN_SANITIZE=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo)
fi
/usr/bin/cmake -S . -B "$BUILD" -G Ninja "${cmake_args[@]}" >/dev/null
/usr/bin/cmake --build "$BUILD"

status=0
(cd "$BUILD" && ctest --output-on-failure -j2) || status=1

export PYTHONPATH="$PWD/$BUILD/python:$PWD/writer${PYTHONPATH:+:$PYTHONPATH}"
export VORLEN_DUMP="$PWD/$BUILD/bin/vorlen-dump"
if [ "${VORLEN_SANITIZE:-0}" = 1 ]; then
  # The interpreter itself is not instrumented: the runtime must come first (with the
  # C++ library, whose exception entry points it wraps), and CPython's own allocations
  # at exit are not leaks of ours.
  export LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libstdc++.so)"
  export ASAN_OPTIONS=detect_leaks=0
fi
"$PY" -m pytest -q tests/python || status=1
exit $status

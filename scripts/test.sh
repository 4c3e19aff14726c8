#!/usr/bin/env bash
# Builds the core, the module, the tool and the C++ tests, then runs every test:
# GoogleTest through CTest, then pytest against the built module.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

BUILD=${VORLEN_BUILD_DIR:-build/dev}
PY=$PWD/.venv/bin/python
/usr/bin/cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORLEN_BUILD_TESTS=ON -DPython_EXECUTABLE="$PY" \
  -Dpybind11_DIR="$("$PY" -m pybind11 --cmakedir)" ${VORLEN_CMAKE_ARGS:-} >/dev/null
/usr/bin/cmake --build "$BUILD"

status=0
(cd "$BUILD" && ctest --output-on-failure -j2) || status=1

export PYTHONPATH="$PWD/$BUILD/python:$PWD/writer${PYTHONPATH:+:$PYTHONPATH}"
export VORLEN_DUMP="$PWD/$BUILD/bin/vorlen-dump"
"$PY" -m pytest -q tests/python || status=1
exit $status

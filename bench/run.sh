#!/usr/bin/env bash
# Builds the module and vorlen-dump in Release (build/bench), makes the benchmark
# projects on first use (build/bench-data) and runs the benchmarks.
#   bash bench/run.sh [--runs N] [--save FILE] [NAME ...]
# Names: cache_layer memory_held get_frame open dump peak_rss batch exactness exposures contact_sheet on_demand unique budget.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

PY=$PWD/.venv/bin/python
BUILD=${VORLEN_BENCH_BUILD:-build/bench}
/usr/bin/cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLEN_BUILD_TESTS=OFF \
  -DPython_EXECUTABLE="$PY" -Dpybind11_DIR="$("$PY" -m pybind11 --cmakedir)" >/dev/null
/usr/bin/cmake --build "$BUILD" -j2 >/dev/null

export VORLEN_BENCH_BUILD="$PWD/$BUILD"
exec "$PY" bench/run_all.py "$@"

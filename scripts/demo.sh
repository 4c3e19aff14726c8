#!/usr/bin/env bash
# The main job: installs the module and vorlen-dump into .venv, makes a sample project
# with the synthetic writer, opens it from Python, prints its records and layers, writes
# the contact sheet of its first clip (demo_out/sheet_Intro.png) and dumps its frames to
# PNG files under demo_out/, then says how to reach the tools from a new shell.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
.venv/bin/python -m pip install -q --no-build-isolation .
PYTHONPATH="$PWD/writer${PYTHONPATH:+:$PYTHONPATH}" .venv/bin/python scripts/demo.py demo_out

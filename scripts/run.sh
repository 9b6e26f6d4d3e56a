#!/usr/bin/env bash
# Builds GORVIK and plays a local visit on a fresh sample VORN directory.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target gorvik
exec build/GORVIK.EXE

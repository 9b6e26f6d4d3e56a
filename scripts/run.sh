#!/usr/bin/env bash
# Builds the programs (GORVIK.EXE, GWCFG.EXE, vornhost), the page, the release archive and the
# manual pages, lays out a fresh sample VORN directory and plays a local visit.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target gorvik gwcfg vornhost release manual_pages_compressed
rm -rf out/sample
build/vornhost sample out/sample
exec build/vornhost play out/sample "$@"

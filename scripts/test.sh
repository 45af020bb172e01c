#!/usr/bin/env bash
# Runs every test: the page's unit tests, then the back end's through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
(cd frontend && npx vitest run)
cd build
ctest --output-on-failure -j "$(nproc)"

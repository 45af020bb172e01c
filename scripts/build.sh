#!/usr/bin/env bash
# Builds the page and the back end into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
(cd frontend && npm run build)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build

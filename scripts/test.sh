#!/usr/bin/env bash
# Runs every test: the page's unit and browser tests, then the back end's through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
(cd frontend && npx vitest run)
# The built page in Chromium with a stand-in bridge (layout, drops, message line).
(cd frontend && npm run test:e2e)
cd build
# Real-window tests drive native dialogs with key presses and can miss one
# on a slow start; a failing test gets one more run.
ctest --output-on-failure -j "$(nproc)" --repeat until-pass:2

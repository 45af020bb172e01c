#!/usr/bin/env bash
# Starts the built application.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -x build/nabrisk ]; then
  exec build/nabrisk "$@"
fi
echo "The application window is not built yet (build/nabrisk is missing)." >&2
exit 1

#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine needs to build, run and test
# Nabrisk. Idempotent; run as root (or with sudo available).
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates python3
  libgtk-3-dev libwebkit2gtk-4.1-dev
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  libcurl4-openssl-dev libarchive-dev libsodium-dev libbrotli-dev brotli
  nlohmann-json3-dev libfmt-dev libicu-dev libsoup-3.0-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libdw-dev
  ffmpeg xvfb xauth dbus-x11 chromium minisign lldb-14 openssl imagemagick x11-utils libxtst-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js 20 or later builds the page; Debian's own is older, so only fall
# back to it when no node is on the machine.
command -v node >/dev/null 2>&1 || missing+=(nodejs npm)

if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

(cd frontend && npm ci --no-audit --no-fund)

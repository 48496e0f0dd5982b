#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Quick when all are
# already there: apt runs only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build git ccache pkg-config
  qt6-base-dev qcoro-qt6-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libboost-json1.81-dev libssl-dev libcurl4-openssl-dev
  qt6-svg-dev libzip-dev libpugixml-dev librlottie-dev fonts-inter fonts-noto-color-emoji fonts-dejavu-core
  curl python3-docx libreoffice-writer-nogui
  xvfb xauth
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js with npm fetches llama.cpp and runs the reference diff library in the tests;
# keep a Node.js that is already there.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

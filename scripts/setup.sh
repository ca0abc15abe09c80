#!/usr/bin/env bash
# Installs everything the project needs on a fresh Debian 12 machine. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang-format
  libcurl4-openssl-dev libyaml-cpp-dev nlohmann-json3-dev libssl-dev zlib1g-dev
  libbrotli-dev libspdlog-dev libfmt-dev libwebkit2gtk-4.1-dev libgtk-3-dev
  libgtest-dev libgmock-dev googletest libcpp-httplib-dev
  7zip xvfb xauth xdotool imagemagick x11-utils locales
  curl aria2 nginx-light time bc python3 openssl chromium librsvg2-bin minisign
  fonts-noto-core fonts-noto-cjk
  libproxy-dev libproxy1-plugin-webkit libproxy1-plugin-gsettings gsettings-desktop-schemas
  libglib2.0-bin tinyproxy
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The installer page's npm packages, exactly as the lock file has them.
(cd "$(dirname "$0")/../pages" && npm ci --no-audit --no-fund)

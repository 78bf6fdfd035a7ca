#!/usr/bin/env bash
# Installs every Debian package the launcher, its tests, its fuzz targets and its benchmarks
# need.
# Quiet and quick when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format clang libclang-rt-14-dev
  libcurl4-openssl-dev libjsoncpp-dev zlib1g-dev libssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libfontconfig-dev libzip-dev
  libpugixml-dev libnotify-dev libcanberra-gtk3-dev libgdk-pixbuf-2.0-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nginx-light openssl curl aria2 bsdiff python3 python3-fonttools
  xvfb xauth xdotool x11-utils openbox dbus-daemon dbus-bin dunst trayer
  fonts-tlwg-loma-ttf fonts-noto-cjk fonts-dejavu-core fonts-thai-tlwg
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "setup: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# The packaged nginx service is not used; tests start their own servers.
if command -v systemctl >/dev/null 2>&1; then $sudo systemctl disable --now nginx >/dev/null 2>&1 || true; fi

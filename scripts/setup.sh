#!/usr/bin/env bash
# Installs every Debian package the build, the app and the tests need.
# --check only lists the missing ones (exit status 1 when there are any).
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  clang libclang-rt-14-dev clang-format
  libsodium-dev nlohmann-json3-dev libbrotli-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsecret-1-dev gnome-keyring dbus dbus-x11
  libcurl4-openssl-dev libicu-dev curl nginx-light
  libarchive-dev minisign openssl
  libwebkit2gtk-4.1-dev libgtk-3-dev libsoup-3.0-dev
  libayatana-appindicator3-dev libnotify-dev dunst
  xvfb xauth xdotool imagemagick fonts-nanum xdg-utils file
  libglib2.0-bin desktop-file-utils
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav
)
# One query for all of them: the usual case, nothing missing, stays quick.
declare -A installed=()
while read -r name state; do
  [ "$state" != installed ] || installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if [ "${1:-}" = --check ]; then
  ((${#missing[@]} == 0)) || { printf '%s\n' "${missing[@]}"; exit 1; }
  exit 0
fi
if ((${#missing[@]})); then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

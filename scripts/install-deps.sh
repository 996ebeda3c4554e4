#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  nlohmann-json3-dev libre2-dev libssl-dev libcpp-httplib-dev
  libgtk-3-dev libatk-bridge2.0-dev libwebkit2gtk-4.1-dev libgtk-layer-shell-dev
  libx11-dev libxi-dev libxtst-dev libxcb1-dev libxcb-xinput-dev
  libgtest-dev libgmock-dev libbenchmark-dev libsystemd-dev
  xvfb xauth dbus dbus-daemon dbus-x11 at-spi2-core systemd
  zenity libnotify-bin xdg-utils xclip wl-clipboard xdotool openbox desktop-file-utils
  xfce4-panel mate-panel mate-themes lxqt-panel lxqt-themes dunst libatspi2.0-dev procps
  bubblewrap xdg-dbus-proxy
  pulseaudio pulseaudio-utils espeak-ng sox gstreamer1.0-plugins-good
  python3 curl file
  clang libclang-rt-14-dev wrk
  linux-perf strace libglib2.0-bin
  sway waybar wtype grim xdg-desktop-portal libwayland-dev wayland-protocols
  kwin-wayland xdg-desktop-portal-kde
  x11vnc wayvnc openssl iproute2 x11-utils
  debootstrap systemd-container
  # The benches' yardstick only (bench/minimal_indicator); the companion does not use it.
  libayatana-appindicator3-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"

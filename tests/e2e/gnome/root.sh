#!/usr/bin/env bash
# The GNOME 48 root of the GNOME session: the desktop, its sound and portal
# parts, everything the companion's package needs (so that installing it
# inside needs no network), and the tools the scenarios drive it with.
# Prints the root's path (tests/e2e/debian13/make-root.sh keeps it cached).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
packages=(
  # the desktop
  gnome-shell mutter gnome-shell-extension-appindicator xwayland
  xdg-desktop-portal xdg-desktop-portal-gnome at-spi2-core dconf-cli libglib2.0-bin
  # sound, and the speech the virtual microphone is fed
  pipewire wireplumber pipewire-pulse pulseaudio-utils espeak-ng
  # what the companion's package needs on Debian 13
  libwebkit2gtk-4.1-0 libayatana-appindicator3-1 libgtk-layer-shell0 libxcb-xinput0 libssl3t64
  libsystemd0 libxtst6 libxi6 zenity libnotify-bin xdg-utils xclip wl-clipboard bubblewrap xdg-dbus-proxy
  gstreamer1.0-pipewire gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  # the scenarios' own needs
  fonts-dejavu-core python3 python3-gi gir1.2-atspi-2.0 util-linux
)
exec "$here/../debian13/make-root.sh" gnome "${packages[@]}"

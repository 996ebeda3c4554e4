#!/usr/bin/env bash
# The KDE Plasma 6 root of the KDE session: KWin, the Plasma shell and its
# daemons, KDE's portal backend, the sound parts, everything the companion's
# package needs (so that installing it inside needs no network), and the
# tools the scenarios drive it with. Prints the root's path
# (tests/e2e/debian13/make-root.sh keeps it cached).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
packages=(
  # the desktop
  kwin-wayland plasma-workspace kglobalacceld kded6 systemsettings kde-cli-tools qt6-wayland xwayland
  xdg-desktop-portal xdg-desktop-portal-kde at-spi2-core breeze
  # sound, and the speech the virtual microphone is fed
  pipewire wireplumber pipewire-pulse pulseaudio-utils espeak-ng
  # what the companion's package needs on Debian 13
  libwebkit2gtk-4.1-0 libayatana-appindicator3-1 libgtk-layer-shell0 libxcb-xinput0 libssl3t64
  libsystemd0 libxtst6 libxi6 zenity libnotify-bin xdg-utils xclip wl-clipboard bubblewrap xdg-dbus-proxy
  gstreamer1.0-pipewire gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  # the scenarios' own needs: a display to nest KWin in for pictures
  xvfb xauth fonts-dejavu-core python3 python3-gi gir1.2-atspi-2.0 util-linux qdbus-qt6
)
exec "$here/../debian13/make-root.sh" kde "${packages[@]}"

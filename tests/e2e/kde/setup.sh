#!/usr/bin/env bash
# Runs inside the KDE container before it boots (see ../debian13/stage.sh),
# as root: installs the companion's package with apt-get as a user would
# (from the root's own packages: no network), makes the test user with a
# lingering user manager, and settles the desktop's settings the tests rely
# on.
#   setup.sh USER
set -euo pipefail
user=${1:?usage: $0 USER}
apt-get install -y -q -o Dpkg::Use-Pty=0 /opt/mv-e2e/mirravel-desktop_*.deb

useradd --create-home --shell /bin/bash "$user"
mkdir -p /var/lib/systemd/linger
touch "/var/lib/systemd/linger/$user"

# Units stop quickly, so the power-off at the end does not wait on them.
for scope in system user; do
  mkdir -p "/etc/systemd/$scope.conf.d"
  printf '[Manager]\nDefaultTimeoutStopSec=5s\n' >"/etc/systemd/$scope.conf.d/mv-e2e.conf"
done

# The desktop's settings, as defaults for every user: no screen lock in the
# middle of a scenario, no first-start tour.
mkdir -p /etc/xdg
printf '[Daemon]\nAutolock=false\nLockOnResume=false\nTimeout=0\n' >/etc/xdg/kscreenlockerrc
printf '[General]\nLastSeenVersion=99.0\nShowUpdatePage=false\n' >/etc/xdg/plasma-welcomerc

# The container has no modems: kded6 would wait 50 s for ModemManager's
# activation to time out, and register no status item meanwhile.
systemctl mask ModemManager.service >/dev/null 2>&1

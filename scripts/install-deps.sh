#!/usr/bin/env bash
# Installs the Debian packages the project needs, and only when one is
# missing, so a ready machine pays nothing.
set -euo pipefail

packages=(g++ cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev libx11-dev libxcb1-dev xvfb xdotool x11-apps
  fonts-dejavu-core fonts-liberation2 dpkg-dev strace clang-14
  libclang-rt-14-dev
  appstream-util desktop-file-utils groff-base man-db systemd faketime
  # The locale sources a test builds a user's locale from (localedef).
  locales
  # The window manager the window's end-to-end test runs under.
  openbox
  # The network drives of the cross-computer tests (tests/netfs/netfs.sh).
  fuse3 openssh-server openssh-client sshfs samba smbnetfs)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"

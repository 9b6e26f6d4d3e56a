#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian machine (as root, or with sudo).
set -euo pipefail
packages=(cmake g++ make pkg-config python3 libgtest-dev libvterm-dev libtelnet-dev clang clang-format libclang-rt-14-dev telnet tmux
          libwebsockets-dev chromium fonts-dejavu-core
          help2man dpkg-dev systemd
          glusterfs-server glusterfs-client iproute2 util-linux)
# help2man writes the manual pages, dpkg-dev's dpkg-shlibdeps the Debian package's dependencies,
# systemd's systemd-analyze checks its unit.
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
# The page's npm packages (scripts/install-npm.sh) and its test need node and npm; a node
# installed some other way than Debian's package brings its own npm.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

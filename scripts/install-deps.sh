#!/bin/sh
# Installs the Debian 12 packages that the build, the tests and the demo need.
# Packages already present are left alone, so a second run costs nothing.
set -eu
PKGS="build-essential cmake ninja-build pkg-config git
      libhidapi-dev libudev-dev libcli11-dev
      libgtest-dev libgmock-dev libbenchmark-dev
      sdcc sdcc-ucsim help2man libreadline-dev
      qt6-base-dev libqt6printsupport6 libqt6test6 fonts-dejavu-core fonts-wqy-microhei xvfb xauth
      clang-14 libclang-rt-14-dev"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "installing:$missing"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  # shellcheck disable=SC2086
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
fi

#!/bin/sh
# Installs the Debian 12 packages that the build, the tests and the demo need.
# Packages already present are left alone, so a second run costs nothing.
set -eu
PKGS="build-essential cmake ninja-build pkg-config git
      libhidapi-dev libudev-dev libcli11-dev nlohmann-json3-dev
      libgtest-dev libgmock-dev libbenchmark-dev
      sdcc sdcc-ucsim help2man libreadline-dev
      qt6-base-dev libqt6printsupport6 libqt6test6 fonts-dejavu-core fonts-wqy-microhei xvfb xauth
      clang-14 libclang-rt-14-dev"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
# The Windows tree: the 32-bit MinGW-w64 cross compiler and 32-bit Wine to run its tests
# (HARBRIN_WINDOWS=0 leaves them out). Wine's 32-bit half needs the i386 architecture.
WINDOWS_PKGS="g++-mingw-w64-i686 wine wine32:i386 wine64"
if [ "${HARBRIN_WINDOWS:-1}" != 0 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  fi
  for p in $WINDOWS_PKGS; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || windows_missing="${windows_missing:-} $p"
  done
  if [ -n "${windows_missing:-}" ]; then
    echo "installing:$windows_missing"
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    # shellcheck disable=SC2086
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $windows_missing
  fi
fi
if [ -n "$missing" ]; then
  echo "installing:$missing"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  # shellcheck disable=SC2086
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
fi
# The DAP session tests run the debug-adapter test client on node (Debian's nodejs and npm;
# a node that came with its own npm is left as it is). The client itself comes from npm when
# the tests start, pinned by tests/dap/package-lock.json.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "installing: nodejs npm"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nodejs npm
fi

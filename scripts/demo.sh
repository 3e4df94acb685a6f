#!/bin/sh
# Installs what is missing, builds, and runs the main job on the simulated adapter: our
# example program (examples/blink-serial, compiled with sdcc by the build) is programmed and
# verified by chipforge, then the simulated chip runs it and its serial output is shown.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
export HARBRIN_ADAPTER=sim
# A bench of our own, so the demo never touches the user's simulated chip.
HARBRIN_SIM_DIR="$(mktemp -d)"
export HARBRIN_SIM_DIR
trap 'rm -rf "$HARBRIN_SIM_DIR"' EXIT
bin="./${BUILD_DIR:-build}/bin"
hex="./${BUILD_DIR:-build}/examples/blink-serial/blink-serial.hex"

echo "\$ harbrin-sim chip 0x5D007"
"$bin/harbrin-sim" chip 0x5D007
echo "\$ chipforge --adapter sim program $hex -p T5D007"
"$bin/chipforge" --adapter sim program "$hex" -p T5D007
echo "\$ harbrin-sim run 2000000"
"$bin/harbrin-sim" run 2000000

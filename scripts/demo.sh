#!/bin/sh
# Installs what is missing, builds, and runs the main job on the simulated adapter: our
# example program (examples/blink-serial, compiled with sdcc by the build) is programmed and
# verified by chipforge, then the simulated chip runs it and its serial output is shown.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# Only what the demo runs, with the compiler's chatter kept in a log that is shown on failure.
BUILD_DIR="${BUILD_DIR:-build}"
mkdir -p "$BUILD_DIR"
log="$BUILD_DIR/demo-build.log"
echo "building chipforge, libharbrin.so, harbrin-sim and the example (log: $log)"
if ! { cmake -S . -B "$BUILD_DIR" -G Ninja &&
       cmake --build "$BUILD_DIR" -j"$(nproc)" --target chipforge harbrin harbrin-sim blink_serial_hex; } \
     >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "the build failed; the whole log is in $log" >&2
  exit 1
fi
export HARBRIN_ADAPTER=sim
# A bench of our own, so the demo never touches the user's simulated chip.
HARBRIN_SIM_DIR="$(mktemp -d)"
export HARBRIN_SIM_DIR
trap 'rm -rf "$HARBRIN_SIM_DIR"' EXIT
bin="./$BUILD_DIR/bin"
hex="./$BUILD_DIR/examples/blink-serial/blink-serial.hex"

echo "\$ harbrin-sim chip 0x5D007"
"$bin/harbrin-sim" chip 0x5D007
echo "\$ chipforge --adapter sim program $hex -p T5D007"
"$bin/chipforge" --adapter sim program "$hex" -p T5D007
echo "\$ harbrin-sim run 2000000"
"$bin/harbrin-sim" run 2000000

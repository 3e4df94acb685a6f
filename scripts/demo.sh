#!/bin/sh
# Installs what is missing, builds, and runs the main job on the simulated adapter.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
export HARBRIN_ADAPTER=sim
./build/bin/harbrin-sim types

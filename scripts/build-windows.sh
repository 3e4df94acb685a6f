#!/bin/sh
# Builds the 32-bit Windows tree (MinGW-w64) into ./build-win32, or $WIN_BUILD_DIR. The build
# runs two tools of the Linux tree in ./build (or $BUILD_DIR): the resource packer and the C51
# header generator, which it builds first when needed. Extra arguments go to the Windows
# tree's cmake configure step.
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
WIN_BUILD_DIR="${WIN_BUILD_DIR:-build-win32}"
[ -f "$BUILD_DIR/build.ninja" ] || cmake -S . -B "$BUILD_DIR" -G Ninja >/dev/null
cmake --build "$BUILD_DIR" --target harbrin_restool gen_c51_headers >/dev/null
HOST_TOOLS="$(cd "$BUILD_DIR/bin" && pwd)"
cmake -S . -B "$WIN_BUILD_DIR" -G Ninja --toolchain cmake/toolchains/mingw-i686.cmake \
  -DHARBRIN_HOST_TOOLS="$HOST_TOOLS" -DHARBRIN_BENCH=OFF "$@" >/dev/null
cmake --build "$WIN_BUILD_DIR" -j"$(nproc)"

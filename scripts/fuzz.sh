#!/bin/sh
# Builds the libFuzzer targets of fuzz/ with clang and runs each over its seed corpus.
#   ./scripts/fuzz.sh             a short fixed run of every target (what CI does)
#   ./scripts/fuzz.sh RUNS [NAME] RUNS executions (-1: until stopped) of every target, or of NAME
# Extra libFuzzer flags go in FUZZ_FLAGS (e.g. FUZZ_FLAGS="-max_total_time=3600 -jobs=2").
set -eu
cd "$(dirname "$0")/.."
RUNS="${1:-3000}"
ONLY="${2:-}"
DIR="${BUILD_DIR:-build}/fuzz"
CC="${FUZZ_CC:-clang-14}"
CXX="${FUZZ_CXX:-clang++-14}"
if ! command -v "$CXX" >/dev/null 2>&1; then
  echo "fuzz: $CXX not found; scripts/install-deps.sh installs it" >&2
  exit 1
fi
cmake -S fuzz -B "$DIR" -G Ninja -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" >/dev/null
targets=$(sed -n 's/^  "\([a-z0-9_]*\):.*/\1/p' fuzz/CMakeLists.txt)
[ -n "$ONLY" ] && targets="$ONLY"
build=""
for t in $targets; do build="$build fuzz_$t"; done
# shellcheck disable=SC2086
cmake --build "$DIR" -j"${FUZZ_JOBS:-2}" --target $build
for t in $targets; do
  # New inputs go to a scratch folder, so the seeds in the tree stay as they are.
  scratch="$DIR/corpus/$t"
  mkdir -p "$scratch"
  echo "fuzz: $t, $RUNS runs"
  # shellcheck disable=SC2086
  "$DIR/bin/fuzz_$t" -runs="$RUNS" -max_len=16384 -timeout=10 -print_final_stats=1 ${FUZZ_FLAGS:-} \
    "$scratch" "fuzz/corpus/$t" 2>"$DIR/$t.log" || { tail -40 "$DIR/$t.log" >&2; exit 1; }
  grep -E "stat::number_of_executed_units" "$DIR/$t.log" | sed "s/^/fuzz: $t /"
done

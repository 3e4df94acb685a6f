#!/bin/sh
# Builds the libFuzzer targets of fuzz/ with clang and runs each over its seed corpus.
#   ./scripts/fuzz.sh             every target for a fixed time, two at a time (what CI does):
#                                 FUZZ_SECONDS each, or by default FUZZ_BUDGET (120) seconds of
#                                 running shared out among the targets (at least 10 s each)
#   ./scripts/fuzz.sh RUNS [NAME] RUNS executions (-1: until stopped) of every target, or of NAME
# FUZZ_JOBS targets run at once (default 2). Extra libFuzzer flags go in FUZZ_FLAGS
# (e.g. FUZZ_FLAGS="-max_total_time=3600").
set -eu
cd "$(dirname "$0")/.."
RUNS="${1:-}"
ONLY="${2:-}"
DIR="${BUILD_DIR:-build}/fuzz"
CC="${FUZZ_CC:-clang-14}"
CXX="${FUZZ_CXX:-clang++-14}"
JOBS="${FUZZ_JOBS:-2}"
if ! command -v "$CXX" >/dev/null 2>&1; then
  echo "fuzz: $CXX not found; scripts/install-deps.sh installs it" >&2
  exit 1
fi
launcher=""
if command -v ccache >/dev/null 2>&1; then
  launcher="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi
# shellcheck disable=SC2086
cmake -S fuzz -B "$DIR" -G Ninja -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" $launcher >/dev/null
targets=$(sed -n 's/^  "\([a-z0-9_]*\):.*/\1/p' fuzz/CMakeLists.txt)
[ -n "$ONLY" ] && targets="$ONLY"
build=""
count=0
for t in $targets; do
  build="$build fuzz_$t"
  count=$((count + 1))
done
# shellcheck disable=SC2086
cmake --build "$DIR" -j"$JOBS" --target $build

if [ -n "$RUNS" ]; then
  limit="-runs=$RUNS"
  what="$RUNS runs"
else
  seconds="${FUZZ_SECONDS:-$(( ${FUZZ_BUDGET:-120} * JOBS / count ))}"
  [ "$seconds" -lt 10 ] && seconds=10
  limit="-max_total_time=$seconds"
  what="$seconds s"
fi

# One target: new inputs go to a scratch folder, so the seeds in the tree stay as they are.
run() {
  t="$1"
  scratch="$DIR/corpus/$t"
  mkdir -p "$scratch"
  # shellcheck disable=SC2086
  if "$DIR/bin/fuzz_$t" "$limit" -max_len=16384 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$DIR/$t-" ${FUZZ_FLAGS:-} "$scratch" "fuzz/corpus/$t" 2>"$DIR/$t.log"; then
    grep -E "stat::number_of_executed_units" "$DIR/$t.log" | sed "s/^/fuzz: $t ($what) /"
  else
    echo "fuzz: $t FAILED; the input is $(ls "$DIR/$t-"* 2>/dev/null | head -1), the log $DIR/$t.log:" >&2
    tail -40 "$DIR/$t.log" >&2
    return 1
  fi
}

# FUZZ_JOBS at a time; every target runs, and any failure fails the whole step at the end.
failed=0
pids=""
running=0
for t in $targets; do
  run "$t" &
  pids="$pids $!"
  running=$((running + 1))
  if [ "$running" -ge "$JOBS" ]; then
    for p in $pids; do wait "$p" || failed=1; done
    pids=""
    running=0
  fi
done
for p in $pids; do wait "$p" || failed=1; done
exit "$failed"

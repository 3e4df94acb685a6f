#!/bin/bash
# The README's examples, taken from the README itself and run as written, each on a fresh
# simulated bench: the demo's programming and run, the JSON example, the debugger session and
# the rack of benches. Paths under /tmp become a scratch folder; files the examples name are
# the example program and the debugger's test program.
#   readme_examples.sh README BIN_DIR BLINK_HEX COUNTER_IHX
set -u
readme=$1 bin=$2 blink=$3 counter=$4
export PATH="$bin:$PATH" HARBRIN_NO_WAIT=1
unset HARBRIN_ADAPTER DISPLAY WAYLAND_DISPLAY
fail=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The fenced block (without its fences) that contains the line matching $1.
block() {
  awk -v want="$1" '
    /^```/ { if (inside) { if (hit) { printf "%s", text; exit } inside = 0; text = ""; hit = 0 }
             else inside = 1; next }
    inside { text = text $0 "\n"; if (index($0, want)) hit = 1 }' "$readme"
}

# Runs a shell text in a new folder with a bench of its own; the folder holds the files named.
run_example() {
  local name=$1 text=$2 dir=$scratch/$1
  mkdir -p "$dir/build/examples/blink-serial"
  cp "$blink" "$dir/build/examples/blink-serial/blink-serial.hex"
  for f in a.hex b.hex blink-serial.ihx app.hex; do cp "$blink" "$dir/$f"; done
  cp "$counter" "$dir/counter.ihx"
  cp "${counter%.ihx}.cdb" "$dir/counter.cdb" 2>/dev/null
  text=${text//\/tmp\//$dir/}
  printf 'set -e\n%s' "$text" >"$dir/example.sh"
  if ! (cd "$dir" && HARBRIN_SIM_DIR="$dir/bench" bash "$dir/example.sh") >"$dir/out" 2>&1; then
    echo "README example \"$name\" failed:" >&2
    cat "$dir/example.sh" "$dir/out" >&2
    fail=1
    return 1
  fi
}

# Programming chips: program the example into a fresh bench and run it.
demo=$(block "chipforge --adapter sim program build/examples/blink-serial/blink-serial.hex -p T5D007")
[ -n "$demo" ] || { echo "README: the demo's commands are gone" >&2; exit 1; }
run_example demo "$demo" && { grep -q "Update Target ok" "$scratch/demo/out" ||
  { echo "demo: no \"Update Target ok\": $(cat "$scratch/demo/out")" >&2; fail=1; }; }

# The JSON example: its first line is the command.
json=$(block '$ chipforge --adapter sim --json program' | grep '^\$ ' | sed 's/^\$ //')
[ -n "$json" ] || { echo "README: the JSON example is gone" >&2; exit 1; }
run_example json "$json" && { grep -q '"outcome":"ok"' "$scratch/json/out" ||
  { echo "json: $(cat "$scratch/json/out")" >&2; fail=1; }; }

# The debugger session: its "(hdb)" lines without their comments, as a batch script.
session=$(block '$ harbrin-debug --adapter sim')
start=$(printf '%s' "$session" | grep '^\$ ' | sed 's/^\$ //')
commands=$(printf '%s' "$session" | sed -n 's/^(hdb) //p' | sed 's/[[:space:]]*#.*$//')
[ -n "$start" ] && [ -n "$commands" ] || { echo "README: the debugger session is gone" >&2; exit 1; }
mkdir -p "$scratch/debug"
printf '%s\n' "$commands" >"$scratch/debug/session.hdb"
run_example debug "$start --batch session.hdb" && {
  for want in "Breakpoint 1, stopped at" "counter = 1"; do
    grep -q "$want" "$scratch/debug/out" || { echo "debugger session: no \"$want\": $(cat "$scratch/debug/out")" >&2; fail=1; }
  done
}

# The rack of benches: both background jobs report success (they program with LOCK on, so the
# chips cannot be read back to compare).
rack=$(block 'HARBRIN_SIM_DIR=/tmp/bench1:/tmp/bench2')
[ -n "$rack" ] || { echo "README: the rack example is gone" >&2; exit 1; }
run_example rack "$rack" && {
  ok=$(grep -c "Update Target ok" "$scratch/rack/out")
  [ "$ok" = 2 ] || { echo "rack: $ok of 2 benches programmed: $(cat "$scratch/rack/out")" >&2; fail=1; }
}
exit $fail

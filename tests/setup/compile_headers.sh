#!/bin/sh
# Compiles a program against each generated C51 header with sdcc: every name is declared
# once, and the SFR and bit declarations are valid C for the 8051 compilers.
set -eu
SDCC="$1"; HDIR="$2"; WORK="$3"
mkdir -p "$WORK"
for h in "$HDIR"/*.h; do
  printf '#include "%s"\nvoid main(void) { P0 = 1; EA = 1; TI = 0; P1_0 = 1; SFRPI = 0; }\n' "$h" > "$WORK/t.c"
  "$SDCC" -mmcs51 -c "$WORK/t.c" -o "$WORK/t.rel" || { echo "FAILED: $h"; exit 1; }
done
echo "compiled $(ls "$HDIR"/*.h | wc -l) headers"

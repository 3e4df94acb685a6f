#!/bin/bash
# chipforge's command line runs where Qt is not installed: the program links no Qt library,
# loads none while it works, and still programs chips when Qt's files are gone.
#   without_qt.sh BIN_DIR
set -u
bin=$1
fail=0
say() { echo "$*" >&2; fail=1; }

linked=$(ldd "$bin/chipforge" | grep -i 'libqt' || true)
[ -z "$linked" ] || say "chipforge links Qt:"$'\n'"$linked"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HARBRIN_SIM_DIR=$scratch/bench HARBRIN_NO_WAIT=1
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

# What the dynamic loader opens, dlopen included.
LD_DEBUG=files "$bin/chipforge" --adapter sim detect >"$scratch/out" 2>"$scratch/ld" ||
  say "chipforge detect failed: $(grep -v '^ *[0-9]*:' "$scratch/ld")"
loaded=$(grep -o 'file=[^ ]*libQt[^ ]*' "$scratch/ld" | sort -u)
[ -z "$loaded" ] || say "chipforge detect loaded Qt:"$'\n'"$loaded"
grep -q "T5D007" "$scratch/out" || say "detect did not name the chip: $(cat "$scratch/out")"

# Qt's files really absent: in a mount namespace of our own every Qt library is hidden behind
# an empty file. Where no namespace may be made (some containers), the checks above stand.
if unshare -rm true 2>/dev/null; then
  qtlibs=$(ldconfig -p | grep -o '/[^ ]*libQt6[^ ]*\.so[^ ]*' | sort -u | tr '\n' ' ')
  [ -n "$qtlibs" ] || say "no Qt libraries found to hide"
  cat >"$scratch/hidden.sh" <<'INNER'
for f in $QTLIBS; do mount --bind /dev/null "$f" || exit 90; done
"$BIN/chipforge" --adapter sim detect || exit $?
"$BIN/chipforge" --adapter sim program "$BIN/../examples/blink-serial/blink-serial.hex" -p T5D007 --option LOCK=off -q || exit $?
# The window is the one thing that needs Qt: it says so instead of crashing.
"$BIN/chipforge" 2>"$SCRATCH/window-err"
echo "window exit $?" >>"$SCRATCH/window-err"
INNER
  QTLIBS=$qtlibs BIN=$bin SCRATCH=$scratch unshare -rm bash "$scratch/hidden.sh" >"$scratch/hidden-out" 2>&1
  rc=$?
  [ "$rc" = 0 ] || say "with Qt hidden (exit $rc): $(cat "$scratch/hidden-out")"
  grep -q "window exit 7" "$scratch/window-err" ||
    say "the window without Qt: $(cat "$scratch/window-err")"
else
  echo "no mount namespace here: Qt's files stay in place, the loader's record is the check"
fi
exit $fail

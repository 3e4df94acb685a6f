#!/bin/sh
# Runs the Win32 dialog tests under Wine on a virtual X server of their own:
#   run-gui.sh BIN_DIR WORK_DIR TEST_EXE EXAMPLE_HEX IDE_HOST_EXE
# WINEPREFIX is this test's own prefix (made here when missing): the prefix's desktop process
# keeps the display it was started with, so it must not be shared with display-less tests.
# Without Xvfb the tests run without a display and skip.
set -eu
bin=$1
work=$2
test_exe=$3
example_hex=$4
ide_host=$5
: "${WINE:=wine}"
WINESERVER="${WINESERVER:-$(dirname "$(command -v "$WINE")")/wineserver}"
[ -x "$WINESERVER" ] || WINESERVER=wineserver
export WINEDEBUG=-all HARBRIN_NO_WAIT=1 HARBRIN_READ_TIMEOUT_MS=50 HARBRIN_ADAPTER=sim
unset HARBRIN_ANSWER DISPLAY || true

rm -rf "$work"
mkdir -p "$work/shots"
xvfb_pid=
finish() {
  # The prefix's processes end before their display does.
  timeout 20 "$WINESERVER" -w 2>/dev/null || "$WINESERVER" -k 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
}
trap finish EXIT

"$WINESERVER" -k 2>/dev/null || true
if command -v Xvfb >/dev/null 2>&1; then
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  i=0
  while [ ! -s "$work/display" ] && [ $i -lt 100 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  if [ -s "$work/display" ]; then
    DISPLAY=":$(cat "$work/display")"
    export DISPLAY
  else
    echo "Xvfb did not start, the dialog tests skip: $(cat "$work/xvfb.log")"
  fi
else
  echo "no Xvfb: the dialog tests skip"
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$WINE" wineboot -i >/dev/null 2>&1 || { echo "wineboot could not make $WINEPREFIX" >&2; exit 1; }
fi
winpath() { "$WINE" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
# No window manager on the virtual display: Wine draws the captions and frames itself.
"$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
# Chinese texts: the dialog font falls back to the CJK font scripts/install-deps.sh installs
# (a Chinese Windows has its own).
for face in Tahoma 'MS Shell Dlg' 'Microsoft Sans Serif' Arial; do
  "$WINE" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v "$face" \
    /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f >/dev/null 2>&1 || true
done

# The simulated adapter's bench, with a chip of the family the register test opens.
HARBRIN_SIM_DIR="$(winpath "$work")\\bench"
export HARBRIN_SIM_DIR
"$WINE" "$bin/harbrin-sim.exe" chip 0x5D007 >/dev/null

# A fixture IDE tree inside the prefix for Setup.exe.
keil="$WINEPREFIX/drive_c/KeilGui"
rm -rf "$keil"
mkdir -p "$keil/UV4" "$keil/C51/INC" "$keil/C51/ASM" "$keil/C51/BIN"
echo MZ >"$keil/UV4/Uv4.exe"
printf '[UV2]\r\nORGANIZATION="Talbrex"\r\n\r\n[C51]\r\nPATH="C:\\KeilGui\\C51\\"\r\nTDRV0=BIN\\MON51.DLL ("Monitor-51 Driver")\r\n' \
  >"$keil/TOOLS.INI"

# Another one for the driver's start of the programmer, which Setup.exe installs into.
launch="$WINEPREFIX/drive_c/KeilLaunch"
rm -rf "$launch"
mkdir -p "$launch/UV4" "$launch/C51/INC" "$launch/C51/ASM" "$launch/C51/BIN"
echo MZ >"$launch/UV4/Uv4.exe"
printf '[UV2]\r\nORGANIZATION="Talbrex"\r\n\r\n[C51]\r\nPATH="C:\\KeilLaunch\\C51\\"\r\n' >"$launch/TOOLS.INI"

HARBRIN_TEST_BIN="$(winpath "$bin")"
HARBRIN_TEST_SHOTS="$(winpath "$work/shots")"
HARBRIN_TEST_KEIL='C:\KeilGui'
HARBRIN_TEST_KEIL_LAUNCH='C:\KeilLaunch'
HARBRIN_TEST_WORK="$(winpath "$work")"
HARBRIN_TEST_HEX="$(winpath "$example_hex")"
HARBRIN_TEST_HOST="$(winpath "$ide_host")"
export HARBRIN_TEST_BIN HARBRIN_TEST_SHOTS HARBRIN_TEST_KEIL HARBRIN_TEST_KEIL_LAUNCH HARBRIN_TEST_WORK \
  HARBRIN_TEST_HEX HARBRIN_TEST_HOST
set +e
timeout 500 "$WINE" "$test_exe" >"$work/output.txt" 2>&1
code=$?
set -e
tr -d '\r' <"$work/output.txt"
[ $code -ne 124 ] || echo "FAIL: the dialog tests did not end within 500 s" >&2

# The pictures as PNG, for people to look at: with ImageMagick, else with Python.
for shot in "$work"/shots/*.bmp; do
  [ -f "$shot" ] || continue
  if convert "$shot" "${shot%.bmp}.png" 2>/dev/null || python3 "$(dirname "$0")/bmp2png.py" "$shot" 2>/dev/null; then
    rm -f "$shot"
  fi
done
exit $code

#!/bin/sh
# The Windows outputs end to end under Wine, on the simulated adapter. One case per run:
#   wine-e2e.sh CASE BIN_DIR WORK_DIR [extra...]
# BIN_DIR holds Harbrin.dll, Chipforge.exe, Setup.exe, harbrin-debug.exe, harbrin-sim.exe;
# WORK_DIR is the case's own scratch folder (emptied first). WINEPREFIX names the prefix
# (made by the "prefix" case).
set -eu
case_name=$1
bin=$2
work=$3
shift 3
: "${WINE:=wine}"
export WINEDEBUG=-all HARBRIN_NO_WAIT=1 HARBRIN_READ_TIMEOUT_MS=50
unset HARBRIN_ANSWER DISPLAY || true

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}
# Output with the line ends Windows programs write, made plain for comparison.
plain() { tr -d '\r'; }
winpath() { "$WINE" winepath -w "$1" 2>/dev/null | plain; }

if [ "$case_name" = prefix ]; then
  rm -rf "$WINEPREFIX"
  "$WINE" wineboot -i >/dev/null 2>&1 || fail "wineboot could not make $WINEPREFIX"
  "$WINE" cmd /c exit 0 >/dev/null 2>&1 || fail "Wine does not run programs in $WINEPREFIX"
  echo "Wine prefix ready: $WINEPREFIX"
  exit 0
fi

rm -rf "$work"
mkdir -p "$work"
cd "$work"
# Each case has a bench of its own, in its scratch folder.
HARBRIN_SIM_DIR="$(winpath "$work")\\bench"
export HARBRIN_SIM_DIR HARBRIN_ADAPTER=sim
sim() { "$WINE" "$bin/harbrin-sim.exe" "$@" | plain; }

case "$case_name" in
  debug-*)
    # The debugger's golden sessions: the same transcript as on Linux, byte for byte.
    session=${case_name#debug-}
    golden=$1
    programs=$2
    cp "$programs/counter.ihx" "$programs/counter.cdb" "$programs/counter.c" .
    sim chip 0x5D007 >/dev/null
    "$WINE" "$bin/harbrin-debug.exe" --batch "$golden/$session.hdb" >out.txt 2>&1 || fail "harbrin-debug.exe exit $?"
    plain <out.txt >transcript.txt
    diff -u "$golden/$session.txt" transcript.txt || fail "the $session transcript differs"
    ;;
  dap)
    # harbrin-debug.exe --dap over a pipe: its framing counts bytes, which a console in text
    # mode would change. The requests go in one piece; none of them runs the chip.
    programs=$1
    cp "$programs/counter.ihx" "$programs/counter.cdb" "$programs/counter.c" .
    sim chip 0x5D007 >/dev/null
    program=$(winpath "$work/counter.ihx" | sed 's/\\/\\\\/g')
    seq=0
    request() {
      seq=$((seq + 1))
      body="{\"seq\":$seq,\"type\":\"request\",\"command\":\"$1\",\"arguments\":$2}"
      printf 'Content-Length: %d\r\n\r\n%s' "$(printf '%s' "$body" | wc -c)" "$body"
    }
    {
      request initialize '{"adapterID":"harbrin"}'
      request launch "{\"program\":\"$program\",\"device\":\"T5D007\",\"adapter\":\"sim\",\"stopOnEntry\":true}"
      request setFunctionBreakpoints '{"breakpoints":[{"name":"bump"}]}'
      request configurationDone '{}'
      request evaluate '{"expression":"nosuch + 1","context":"watch"}'
      request evaluate '{"expression":"greeting[1] + 1","context":"watch"}'
      request disconnect '{}'
    } >in.dap
    "$WINE" "$bin/harbrin-debug.exe" --dap <in.dap >out.dap 2>err.txt || fail "harbrin-debug.exe --dap exit $?"
    # Every message framed as sent: a header ending in one \r\n\r\n, no \r added to the body.
    [ "$(grep -c "$(printf 'Content-Length: [0-9]*\r$')" out.dap)" -eq 10 ] || fail "framing: $(od -c out.dap | head -20)"
    for want in '"command":"launch","seq"' '"verified":true,"instructionReference":"0x006F"' '"line":18' \
      '"reason":"entry"' '"request_seq":5,"success":false' '"result":"106 (0x006A)"' '"command":"disconnect"'; do
      grep -q "$want" out.dap || fail "no $want in $(cat out.dap)"
    done
    ;;
  program-verify)
    hex=$(winpath "$1")
    sim chip 0x5D007 >/dev/null
    "$WINE" "$bin/Chipforge.exe" program -p T5D007 --option LOCK=off "$hex" >out.txt 2>&1 ||
      fail "program: exit $? $(plain <out.txt)"
    plain <out.txt | grep -q "Update Target ok" || fail "program did not report success"
    "$WINE" "$bin/Chipforge.exe" verify -p T5D007 "$hex" >verify.txt 2>&1 || fail "verify: exit $?"
    plain <verify.txt | grep -q "holds the files" || fail "verify: $(plain <verify.txt)"
    # The chip runs what was written: the example's serial output.
    sim run 2000000 >run.txt 2>&1
    grep -q "blink 5: LED on" run.txt || fail "the programmed chip does not run: $(cat run.txt)"
    # A chip that no longer holds the file is a verify failure, not a success.
    sim erase --yes >/dev/null
    if "$WINE" "$bin/Chipforge.exe" verify -p T5D007 "$hex" >bad.txt 2>&1; then
      fail "verify passed on a chip that does not hold the file"
    fi
    ;;
  missing-driver)
    # Chipforge.exe alone in a folder: the clear error, no crash box.
    mkdir alone
    cp "$bin/Chipforge.exe" alone/
    set +e
    "$WINE" alone/Chipforge.exe detect >out.txt 2>&1
    code=$?
    set -e
    [ "$code" -ne 0 ] || fail "detect without Harbrin.dll reported success"
    plain <out.txt | grep -q "Harbrin.dll" || fail "the message does not name Harbrin.dll: $(plain <out.txt)"
    ;;
  old-driver)
    # A Harbrin.dll whose file version is below 2.70 beside the programmer.
    old=$1
    mkdir old
    cp "$bin/Chipforge.exe" old/
    cp "$old" old/Harbrin.dll
    set +e
    "$WINE" old/Chipforge.exe detect >out.txt 2>&1
    code=$?
    set -e
    [ "$code" -ne 0 ] || fail "an old Harbrin.dll was accepted"
    plain <out.txt | grep -q "This version of dll is not correspond to the application" ||
      fail "no version message: $(plain <out.txt)"
    ;;
  unplug)
    # The adapter vanishes in the middle of a program run: a failure, and the next run works.
    hex=$(winpath "$1")
    sim chip 0x5D007 >/dev/null
    sim fault unplug-at 8 >/dev/null
    if "$WINE" "$bin/Chipforge.exe" program -p T5D007 --option LOCK=off "$hex" >out.txt 2>&1; then
      fail "a run whose adapter was pulled reported success: $(plain <out.txt)"
    fi
    sim plug >/dev/null
    "$WINE" "$bin/Chipforge.exe" program -p T5D007 --option LOCK=off "$hex" >again.txt 2>&1 ||
      fail "the run after plugging in again failed: $(plain <again.txt)"
    ;;
  setup)
    # Setup.exe into a fixture IDE tree inside the prefix: files, TOOLS.INI, the Tools menu in
    # the prefix's registry; then uninstall takes them out again.
    drive_c="$WINEPREFIX/drive_c"
    keil="$drive_c/KeilE2E"
    rm -rf "$keil"
    mkdir -p "$keil/UV4" "$keil/C51/INC" "$keil/C51/ASM" "$keil/C51/BIN"
    echo MZ >"$keil/UV4/Uv4.exe"
    printf '[UV2]\r\nORGANIZATION="Talbrex"\r\n\r\n[C51]\r\nPATH="C:\\KeilE2E\\C51\\"\r\nTDRV0=BIN\\MON51.DLL ("Monitor-51 Driver")\r\n' \
      >"$keil/TOOLS.INI"
    "$WINE" reg delete 'HKCU\Software\Keil' /f >/dev/null 2>&1 || true
    "$WINE" "$bin/Setup.exe" install --keil 'C:\KeilE2E' >out.txt 2>&1 || fail "install: exit $? $(plain <out.txt)"
    plain <out.txt | grep -q "Database is installed successfully !" || fail "install: $(plain <out.txt)"
    cmp "$bin/Harbrin.dll" "$keil/C51/BIN/Harbrin.dll" || fail "Harbrin.dll was not copied"
    [ -f "$keil/C51/INC/Talbrex/Chipforge.exe" ] || fail "Chipforge.exe was not copied"
    grep -q 'TDRV1=BIN\\Harbrin.dll ("Talbrex 8051 ICE Driver")' "$keil/TOOLS.INI" || fail "TOOLS.INI: $(cat "$keil/TOOLS.INI")"
    "$WINE" reg query 'HKCU\Software\Keil' /s 2>/dev/null | plain >reg.txt
    grep -q 'Mtx0 *REG_SZ *Talbrex ICP' reg.txt || fail "no Tools-menu entry: $(cat reg.txt)"
    grep -q 'Mex0 *REG_SZ *C:\\KeilE2E\\C51\\INC\\Talbrex\\Chipforge.exe' reg.txt || fail "wrong program path: $(cat reg.txt)"
    grep -q 'Mfg0 *REG_DWORD *0x100' reg.txt || fail "the entry is not marked present: $(cat reg.txt)"
    "$WINE" "$bin/Setup.exe" uninstall --keil 'C:\KeilE2E' >out.txt 2>&1 || fail "uninstall: exit $? $(plain <out.txt)"
    [ ! -f "$keil/C51/BIN/Harbrin.dll" ] || fail "Harbrin.dll is still there"
    ! grep -q Harbrin "$keil/TOOLS.INI" || fail "TOOLS.INI still names the driver"
    "$WINE" reg query 'HKCU\Software\Keil' /s 2>/dev/null | plain >reg.txt
    grep -q 'Mfg0 *REG_DWORD *0x100' reg.txt && fail "the Tools-menu entry is still there: $(cat reg.txt)"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
echo "ok: $case_name"

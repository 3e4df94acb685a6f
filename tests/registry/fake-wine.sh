#!/bin/sh
# Stands in for `wine reg` in a prefix: "export KEY FILE /y" copies $WINEPREFIX/export.reg (or
# fails like reg does for a missing key when there is none), "import FILE" appends the file to
# $WINEPREFIX/imports.log. Every call is logged with its environment.
[ "$1" = reg ] || exit 90
shift
unix() { printf '%s' "$1" | sed -e "s|^C:|$WINEPREFIX/drive_c|" -e 's|\\|/|g'; }
printf '%s WINEDEBUG=%s\n' "$*" "$WINEDEBUG" >> "$WINEPREFIX/calls.log"
case "$1" in
  export)
    [ -f "$WINEPREFIX/export.reg" ] || { echo "reg: Unable to find the specified registry key"; exit 1; }
    cp "$WINEPREFIX/export.reg" "$(unix "$3")" ;;
  import)
    [ -f "$WINEPREFIX/refuse-import" ] && { echo "reg: access denied"; exit 1; }
    cat "$(unix "$2")" >> "$WINEPREFIX/imports.log" ;;
  *) exit 91 ;;
esac

#!/bin/bash
# harbrin-debug's manual lists the commands of its prompt, the same list `help` prints.
#   man_page.sh BIN_DIR DOCS_DIR
set -u
bin=$1 docs=$2
page=$docs/harbrin-debug.1
[ -s "$page" ] || { echo "$page is missing" >&2; exit 1; }
text=$(MANWIDTH=200 man -l "$page" 2>/dev/null || cat "$page")
help=$(printf 'help\n' | "$bin/harbrin-debug" --batch | grep -v '^(hdb) ')
[ -n "$help" ] || { echo "harbrin-debug's help printed nothing" >&2; exit 1; }
fail=0
while IFS= read -r line; do
  usage=$(sed -E 's/^(.*[^ ]) {2,}.*$/\1/' <<<"$line")
  command=${usage%% *}
  grep -qF -- "$command" <<<"$text" || { echo "the manual lacks \"$command\" ($line)" >&2; fail=1; }
done <<<"$help"
grep -q "COMMANDS" <<<"$text" || { echo "the manual has no COMMANDS section" >&2; fail=1; }
grep -qF "break LOCATION" <<<"$text" || { echo "the manual lacks \"break LOCATION\"" >&2; fail=1; }
exit $fail

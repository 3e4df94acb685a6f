#!/bin/bash
# The shell completions as bash runs them (compgen behind the generated functions): part
# names after -p, option bits after --option, adapters, formats, harbrin-sim's fault kinds,
# harbrin-debug's options. zsh and fish files are checked for the same words, and parsed when
# those shells are installed.
#   completions.sh DOCS_DIR
set -u
docs=$1
fail=0

for tool in chipforge harbrin-sim harbrin-debug; do
  for f in "$docs/$tool.bash" "$docs/_$tool" "$docs/$tool.fish"; do
    [ -s "$f" ] || { echo "$f is missing or empty" >&2; fail=1; }
  done
done

# complete TOOL WORD... : what bash offers for the last word.
complete_words() {
  local tool=$1 fn=_${1//-/_}
  shift
  bash -c '
    source "$1"; fn=$2; shift 2
    COMP_WORDS=("$@"); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
    COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
    "$fn"; printf "%s\n" "${COMPREPLY[@]}"' _ "$docs/$tool.bash" "$fn" "$tool" "$@"
}

check() {  # check NAME WANTED [UNWANTED] -- TOOL WORD...
  local name=$1 want=$2 unwanted=$3
  shift 4
  local got
  got=$(complete_words "$@")
  if ! grep -qx -- "$want" <<<"$got"; then
    echo "$name: \"$*\" does not offer $want; got: $(tr '\n' ' ' <<<"$got")" >&2; fail=1
  fi
  if [ -n "$unwanted" ] && grep -qx -- "$unwanted" <<<"$got"; then
    echo "$name: \"$*\" offers $unwanted" >&2; fail=1
  fi
}

#     name                 wanted          not wanted  --  tool words (the last is being typed)
check part-after-p         T5D007          T5D800      -- chipforge program -p T5D00
check part-after-part      T5F604-B        ""          -- chipforge verify --part T5F6
check option-bit           LOCK=off        HWBS=on     -- chipforge program --option LO
check adapter              sim             ""          -- chipforge --adapter s
check format               bin             hex         -- chipforge read --format b
check subcommand           program         ""          -- chipforge pro
check sim-fault            unplug-at       ""          -- harbrin-sim fault unp
check sim-fault-clear      clear           ""          -- harbrin-sim fault cl
check sim-chip-type        0x05D007        ""          -- harbrin-sim chip 0x05D00
check debug-option         --adapter       ""          -- harbrin-debug --ad
check debug-batch          --batch         ""          -- harbrin-debug --b
check debug-adapter        hid             ""          -- harbrin-debug --adapter h

grep -q "T5D007" "$docs/_chipforge" || { echo "zsh: no part names" >&2; fail=1; }
grep -q "T5D007" "$docs/chipforge.fish" || { echo "fish: no part names" >&2; fail=1; }
grep -q "unplug-at" "$docs/harbrin-sim.fish" || { echo "fish: no fault kinds" >&2; fail=1; }
grep -q -- "-l adapter" "$docs/harbrin-debug.fish" || { echo "fish: harbrin-debug has no options" >&2; fail=1; }
if command -v zsh >/dev/null; then
  for tool in chipforge harbrin-sim harbrin-debug; do
    zsh -n "$docs/_$tool" || { echo "zsh cannot parse _$tool" >&2; fail=1; }
  done
fi
if command -v fish >/dev/null; then
  for tool in chipforge harbrin-sim harbrin-debug; do
    fish -n "$docs/$tool.fish" || { echo "fish cannot parse $tool.fish" >&2; fail=1; }
  done
fi
exit $fail

#!/usr/bin/env bash
# The shell completions of vellox-cli against the program's own list of
# commands and options (its --help and each command's --help), so that none
# can be left out of them; and, for bash, option values and profile files by
# extension, in a folder of a few files.
#   check-completion.sh <vellox-cli> <vellox-cli.bash> [<_vellox-cli for zsh> <zsh-complete.zsh>]
set -euo pipefail
cli=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
source "$2"
zsh_file=${3:+$(cd "$(dirname "$3")" && pwd)/$(basename "$3")}
zsh_complete=${4:+$(cd "$(dirname "$4")" && pwd)/$(basename "$4")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch a.cus B.JSON c.syx notes.txt
mkdir folder

fail=0

# ---- the program's own lists

# The words of a help section: the first word of each line of SECTION
# ("Options:", "Subcommands:") that begins with two spaces and then a word,
# an option's names split at commas.
section_words() {
  awk -v section="$1" '
    /^[^ ]/ { inside = ($0 == section) ; next }
    inside && /^  [^ ]/ { split($1, names, ","); for (i in names) print names[i] }
  ' | LC_ALL=C sort
}
commands=$("$cli" --help | section_words "Subcommands:")
common=$("$cli" --help | section_words "Options:")
if [ -z "$commands" ] || [ -z "$common" ]; then
  echo "vellox-cli --help lists no commands or no options: the help's layout has changed" >&2
  exit 1
fi
options_of() { "$cli" "$1" --help | section_words "Options:"; }

# The words of WANT that are not among GOT (one a line).
missing_from() {
  LC_ALL=C comm -23 <(printf '%s\n' $1 | LC_ALL=C sort -u) <(printf '%s\n' "$2" | LC_ALL=C sort -u)
}

# ---- bash

bash_offers() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _vellox_cli || true
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

expect() {
  local want=$1
  shift
  local got
  got=$(bash_offers "$@" | tr '\n' ' ')
  if [ "$got" != "$want " ]; then
    echo "bash, completing \"$*\": got \"$got\", want \"$want \"" >&2
    fail=1
  fi
}

# offers SHELL WANT WORDS...: completing WORDS offers every word of WANT.
offers() {
  local shell=$1 want=$2 got lost
  shift 2
  if [ "$shell" = bash ]; then
    got=$(bash_offers "$@")
  else
    got=$(timeout 30 zsh "$zsh_complete" "$(dirname "$zsh_file")" "$*") || {
      echo "zsh, completing \"$*\": the completion did not finish" >&2
      fail=1
      return
    }
  fi
  lost=$(missing_from "$want" "$got")
  if [ -n "$lost" ]; then
    echo "$shell, completing \"$*\" leaves out: $(echo $lost)" >&2
    fail=1
  fi
}

every_name() {
  local shell=$1 cmd
  offers "$shell" "$commands" vellox-cli ""
  offers "$shell" "$common" vellox-cli -
  for cmd in $commands; do
    offers "$shell" "$(options_of "$cmd")" vellox-cli "$cmd" -
  done
  # Named, for the record: the two that were once left out.
  offers "$shell" doctor vellox-cli do
  offers "$shell" --raw vellox-cli convert --r
  offers "$shell" --raw vellox-cli write --r
}

every_name bash
expect "convert" vellox-cli con
expect "info" vellox-cli --midi-api jack --quiet inf
expect "jack" vellox-cli --midi-api j
expect "--midi-api" vellox-cli --midi
expect "B.JSON a.cus c.syx folder" vellox-cli show ""
expect "B.JSON a.cus c.syx folder" vellox-cli --port vellox convert a.cus ""
expect "B.JSON a.cus c.syx device folder" vellox-cli diff ""
expect "B.JSON a.cus c.syx folder" vellox-cli read -o ""
expect "cus json syx" vellox-cli show --format ""
expect "--from --help --raw --to" vellox-cli convert --
expect "--help --hex" vellox-cli monitor --dec --h
expect "note,cc" vellox-cli monitor --kind note,c
expect "-y" vellox-cli reset -y
expect "" vellox-cli monitor ""

# ---- zsh, where it is installed

if [ -n "$zsh_file" ] && command -v zsh >/dev/null; then
  if zsh -n "$zsh_file"; then
    every_name zsh
    offers zsh "cus json syx" vellox-cli show --format ""
    offers zsh "B.JSON a.cus c.syx device" vellox-cli diff ""
  else
    echo "$zsh_file: zsh finds a syntax error" >&2
    fail=1
  fi
fi
exit $fail

#!/usr/bin/env zsh
# What zsh's completion offers for a command line, one match a line: an
# interactive zsh on a pseudo-terminal (zpty) loads the completion function
# from FOLDER, the line is typed with a Tab, and compadd reports each match.
#   zsh-complete.zsh FOLDER 'vellox-cli convert --r'
emulate -L zsh
zmodload zsh/zpty || exit 2
local folder=$1 line=$2 out
integer marks=0
zpty vlx zsh -f -i
zpty -w vlx "PS1='' RPROMPT=''"
zpty -w vlx "fpath=(${(q)folder} \$fpath); autoload -U compinit; compinit -u -D"
zpty -w vlx "bindkey '^I' complete-word"
zpty -w vlx "zstyle ':completion:*' insert-tab false"
# A mark before and after the completion; the shell ends after it. The
# markers are split in the definitions so that their echo is no marker.
zpty -w vlx 'vlx-mark () { print -r -- "<<vlx-""mark>>" }'
zpty -w vlx 'compprefuncs=(vlx-mark); comppostfuncs=(vlx-mark exit)'
zpty -w vlx 'compadd () {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return $?; fi
  local -a hits; builtin compadd -A hits "$@"; local ret=$?
  local h; for h in $hits; do print -r -- "<<vlx-""match>>$h"; done
  return $ret
}'
zpty -w -n vlx "$line"$'\t'
while zpty -r vlx out; do
  out=${out//$'\r'/}
  [[ $out == *"<<vlx-mark>>"* ]] && (( ++marks == 2 )) && break
  [[ $out == *"<<vlx-match>>"* ]] && print -r -- ${${out#*<<vlx-match>>}%$'\n'}
done
zpty -d vlx
(( marks == 2 ))

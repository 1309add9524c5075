#!/usr/bin/zsh -f
# Completes a tovrel command line as interactive zsh would: an interactive zsh on a
# pseudo-terminal loads compinit with the directory $1 first on fpath, where it finds tovrel's
# completion function, and takes the line "tovrel $2" with a key bound to a completion widget.
# That widget runs the completion as Tab would and prints each candidate it offers on a line
# of its own, between two markers, instead of inserting one; this script prints them.
zmodload zsh/zpty || exit 3
directory=$1 words=$2
zpty completer zsh -f -i || exit 3
zpty -w completer "fpath=(${(q)directory} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w completer 'PS1=""; unsetopt zle_bracketed_paste; zstyle ":completion:*" menu no'
zpty -w completer 'offered() { compadd() { builtin compadd -O __offered "$@"; print -rl -- "C:"${^__offered} >/dev/tty; builtin compadd "$@" }; print -r -- "BEGIN" >/dev/tty; _main_complete; unfunction compadd; print -r -- "END" >/dev/tty }'
zpty -w completer 'zle -C offered complete-word offered; bindkey "^X" offered'
zpty -w -n completer "tovrel $words"$'\x18'
begun=0
while zpty -r completer output; do
  output=${output//$'\r'/}
  output=${output%$'\n'}
  # The line editor's own escapes may come before a marker on its line.
  if [[ $output == C:* ]]; then
    ((begun)) && print -r -- ${output#C:}
  elif [[ $output == *BEGIN ]]; then
    begun=1
  elif ((begun)) && [[ $output == *END ]]; then
    break
  fi
done
zpty -d completer

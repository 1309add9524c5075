#!/usr/bin/env bash
# Completes a tovrel command line as interactive bash would: loads bash-completion, lets it
# find tovrel's completion on XDG_DATA_DIRS, prints `complete -p tovrel`, then one candidate
# per line for the words given (the last one is the word being completed).
set -uo pipefail
# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion || exit 3
__load_completion tovrel || { echo "no completion found for tovrel" >&2; exit 4; }
complete -p tovrel
COMP_WORDS=(tovrel "$@")
COMP_CWORD=$#
COMP_LINE="${COMP_WORDS[*]}"
COMP_POINT=${#COMP_LINE}
function=$(complete -p tovrel | sed -n 's/.*-F \([^ ]*\).*/\1/p')
"$function" tovrel "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
[ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}"

# bash completion for tovrel: options, the built-in style names, the copy kinds, files.

_tovrel() {
  local cur prev
  COMPREPLY=()
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}
  local options="-h --help -v --version -i --info -u --lumvo-url -t --lumvo-token -a --album
    -d --desc -e --expire -s --style -c --copy"
  local styles="default typora line empty" kinds="url md rst"

  # Options end at "--" and at the first file name: every word after them is a file, also one
  # that starts with "-".
  local i=1 word
  while ((i < COMP_CWORD)); do
    word=${COMP_WORDS[i]}
    if [[ $word == = ]]; then
      ((i += 2)) # a switch's value after a "=" of its own
      continue
    fi
    if [[ $word == -- || $word != -?* ]]; then
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
    fi
    case $word in
      -u | --lumvo-url | -lumvo-url | -t | --lumvo-token | -lumvo-token | -a | --album | -album | \
        -d | --desc | -desc | -e | --expire | -expire | -s | --style | -style | -c | --copy | -copy)
        # The value is the next word, or the one after a "=" of its own.
        ((i++))
        [[ ${COMP_WORDS[i]-} == = ]] && ((i++))
        ;;
    esac
    ((i++))
  done

  # An option given with "=" completes its value after the sign. Readline splits the word
  # at "=" by default, leaving the sign as a word of its own; without that split it is one word.
  if [[ $cur == = ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    cur=""
  elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ $cur == -?*=* ]]; then
    prev=${cur%%=*}
    cur=${cur#*=}
  fi
  case $prev in
    -s | --style | -style)
      mapfile -t COMPREPLY < <(compgen -W "$styles" -- "$cur")
      return
      ;;
    -c | --copy | -copy)
      mapfile -t COMPREPLY < <(compgen -W "$kinds" -- "$cur")
      return
      ;;
    -u | --lumvo-url | -lumvo-url | -t | --lumvo-token | -lumvo-token | -a | --album | -album | \
      -d | --desc | -desc | -e | --expire | -expire)
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    return
  fi
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}

complete -o filenames -o bashdefault -F _tovrel tovrel

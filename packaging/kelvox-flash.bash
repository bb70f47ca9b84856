# Bash completion of kelvox-flash: its options, the values some of them
# take, the units attached for --device, --port and --serial (from the
# tool's own --list, with the --virtual-units of the line), and firmware
# files (*.hex) for the FIRMWARE argument; after "history", the history's
# own options.

# The units the tool lists, one line each, as the line being completed
# would see them.
_kelvox_flash_units() {
  local tool=${COMP_WORDS[0]} i
  local -a bench=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --virtual-units) bench=(--virtual-units "${COMP_WORDS[i + 1]}") ;;
      --virtual-units=*) bench=("${COMP_WORDS[i]}") ;;
    esac
  done
  "$tool" "${bench[@]}" --list 2>/dev/null
}

_kelvox_flash() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  # "--progress=li": bash splits the word at '=' (COMP_WORDBREAKS).
  if [[ $cur == = ]]; then
    cur=
  elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  local IFS=$'\n'
  COMPREPLY=()
  if [[ ${COMP_WORDS[1]} == history && $COMP_CWORD -ge 2 ]]; then
    case $prev in
      --history)
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
        ;;
      -s | --serial | --sha256 | --since | --until | --verdict | --limit) ;;
      *) COMPREPLY=($(compgen -W $'--history\n--serial\n--sha256\n--since\n--until\n--verdict\n--limit\n--json\n--verify\n--help' -- "$cur")) ;;
    esac
    return
  fi
  # "--virtual-faults 3=si" comes split at '=' too: the fault after it.
  if [[ ${COMP_WORDS[COMP_CWORD]} == = && ${COMP_WORDS[COMP_CWORD - 2]} == --virtual-faults ]] ||
    [[ ${COMP_WORDS[COMP_CWORD - 1]} == = && ${COMP_WORDS[COMP_CWORD - 3]} == --virtual-faults ]]; then
    COMPREPLY=($(compgen -W $'silent\nbad-flash' -- "$cur"))
    return
  fi
  case $prev in
    -f | --firmware)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -X '!*.hex' -- "$cur") $(compgen -d -- "$cur"))
      return
      ;;
    --report | --history | --log | --save-flash | --virtual-flash | --trusted-key)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    -d | --device)
      COMPREPLY=($(compgen -W "$(_kelvox_flash_units | sed -n 's/^\([^ ]*\)  port .*/\1/p')" -- "$cur"))
      return
      ;;
    -p | --port)
      COMPREPLY=($(compgen -W "$(_kelvox_flash_units | sed -n 's/^[^ ]*  port \([^ ]*\)  .*/\1/p' | grep -vx virtual)" -- "$cur"))
      return
      ;;
    -s | --serial)
      # The serial between its quotes, as --list quotes it.
      COMPREPLY=($(compgen -W "$(_kelvox_flash_units | sed -n 's/.*  serial "\(.*\)"  manufacturer .*/\1/p' | sed 's/\\\(.\)/\1/g')" -- "$cur"))
      return
      ;;
    --virtual-fault)
      COMPREPLY=($(compgen -W $'silent\nbad-flash' -- "$cur"))
      return
      ;;
    --progress)
      COMPREPLY=($(compgen -W $'bar\nlines\nnone' -- "$cur"))
      return
      ;;
    --virtual-faults)
      # N=KIND,...: a unit's number is typed, not offered.
      return
      ;;
    -w | --wait | --settle | --count | --socket-failures | --virtual-units | --expect-sha256 | --events-fd)
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W $'--firmware\n--dry-run\n--wait\n--list\n--json\n--device\n--port\n--serial\n--quiet\n--verbose\n--log\n--progress=\n--report\n--history\n--no-history\n--expect-sha256\n--require-signature\n--trusted-key\n--check\n--allow-downgrade\n--all\n--continuous\n--settle\n--count\n--socket-failures\n--virtual-unit\n--virtual-units\n--usb-timing\n--virtual-flash\n--save-flash\n--virtual-fault\n--virtual-faults\n--help\n--version' -- "$cur"))
    # "--progress=" waits for its value.
    [[ ${COMPREPLY[*]} == --progress= ]] && compopt -o nospace 2>/dev/null
    return
  fi
  compopt -o filenames 2>/dev/null
  COMPREPLY=($(compgen -f -X '!*.hex' -- "$cur") $(compgen -d -- "$cur"))
  # The history's command once a word of it is typed.
  [[ $COMP_CWORD -eq 1 && -n $cur ]] && COMPREPLY+=($(compgen -W history -- "$cur"))
}

complete -F _kelvox_flash kelvox-flash

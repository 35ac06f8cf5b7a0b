# bash completion for Zelvorn, TypeCheck and DllCheck; installed once under each name.

_arclib_zelvorn() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  case $prev in
    -C | --directory)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
      ;;
    --password-file)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
  esac
  case $cur in
    --directory=*)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "${cur#--directory=}")
      return
      ;;
    --password-file=*)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "${cur#--password-file=}")
      return
      ;;
    -*)
      mapfile -t COMPREPLY < <(compgen -W '-c -d -a -o -C --directory= -l --list --json -t
        --test --password-file= --skip-existing --rename --overwrite -q --quiet -v
        --verbose -h --help --version --' -- "$cur")
      [[ ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
      return
      ;;
  esac
  # Any file may be an archive: the format is told by its bytes, not by its name.
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}

_arclib_typecheck() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '-1 --one-line -h --help --version --' -- "$cur")
    return
  fi
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}

_arclib_dllcheck() {
  mapfile -t COMPREPLY < <(compgen -W '-h --help --version' -- "${COMP_WORDS[COMP_CWORD]}")
}

complete -F _arclib_zelvorn Zelvorn
complete -F _arclib_typecheck TypeCheck
complete -F _arclib_dllcheck DllCheck

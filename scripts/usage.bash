# Sourced by the scripts in scripts/ and bench/: one way to answer --help and a
# wrong argument, before the script does anything.

# usage_error USAGE WHY: the reason and the usage line on standard error; exit 2.
usage_error() {
  echo "${0##*/}: $2" >&2
  echo "usage: $1" >&2
  exit 2
}

# args_check USAGE MIN MAX ARGS...: -h or --help prints "usage: USAGE" and exits
# 0; an option the script does not know, or fewer than MIN or more than MAX
# arguments, is a usage_error.
args_check() {
  local usage=$1 min=$2 max=$3 arg
  shift 3
  for arg; do
    case $arg in
      -h | --help) echo "usage: $usage"; exit 0 ;;
      -*) usage_error "$usage" "unknown option $arg" ;;
    esac
  done
  if (($# < min)); then usage_error "$usage" "missing argument"; fi
  if (($# > max)); then usage_error "$usage" "too many arguments"; fi
}

# args_count USAGE NAME VALUE: VALUE must be a whole number above 0.
args_count() {
  [[ $3 =~ ^[0-9]+$ ]] && ((10#$3 > 0)) || usage_error "$1" "$2 must be a whole number above 0, not '$3'"
}

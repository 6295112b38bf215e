# The installer folder's shell tests: one line per check, and the count of
# those that failed. Sourced.
failures=0
check() {  # check <what> <command...>
  local what="$1"
  shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}
not() { ! "$@"; }

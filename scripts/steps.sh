# Sourced by the scripts: `step LOG WHAT COMMAND...` says WHAT in one line,
# runs COMMAND with its output appended to LOG, and on failure shows LOG's
# last lines and where it is, then exits.
step() {
  local log=$1 what=$2
  shift 2
  echo "$what"
  mkdir -p "$(dirname "$log")"
  if ! "$@" >>"$log" 2>&1 </dev/null; then
    echo "failed; the last lines of $log:" >&2
    tail -n 15 "$log" | sed 's/^/  /' >&2
    echo "the whole output is in $log" >&2
    exit 1
  fi
}

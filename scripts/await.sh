# Sourced by the shell scripts that start servers and services.
# await TENTHS COMMAND...: waits at most TENTHS tenths of a second for
# COMMAND to succeed; fails when it never does.
await() {
  local tenths="$1"
  shift
  until "$@"; do
    tenths=$((tenths - 1))
    [ "$tenths" -gt 0 ] || return 1
    sleep 0.1
  done
}

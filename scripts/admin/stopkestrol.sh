#!/bin/bash
# stopkestrol: run as root by kessudo to stop the engine of this installation.
# Sends SIGTERM to the process whose id the engine's lock file holds (the
# engine stops after its current step), provided that process is the engine.
# A site may put its own script in conf/shell/stopkestrol.sh under $base.
set -u
say() {
  logger -t kesadmin -- "stopkestrol: $1" 2>/dev/null || true
  printf 'stopkestrol: %s\n' "$1" >&2
}
if [ $# -gt 0 ]; then say "arguments ignored:$(printf ' %q' "$@")"; fi

# The engine's lock name carries the data-base port of the configuration.
port=1610
conf="${base:-/var/lib/kestrol2}/conf/kestrol.conf"
if [ -f "$conf" ]; then
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%%#*}
    case $line in *=*) ;; *) continue ;; esac
    key=${line%%=*}
    key=${key//[[:blank:]]/}
    [ "$key" = SQLPORT ] || continue
    value=${line#*=}
    value=${value#"${value%%[![:blank:]]*}"}
    port=${value%"${value##*[![:blank:]]}"}
  done <"$conf"
fi
if ! [[ $port =~ ^[0-9]+$ ]]; then
  say "SQLPORT of $conf is not a number: nothing stopped"
  exit 1
fi

lock=/var/lock/kestrol2/LCK.roviri2-$port
if [ ! -f "$lock" ]; then
  say "no engine lock file $lock: nothing stopped"
  exit 1
fi
pid=
read -r pid <"$lock" || true
if ! [[ $pid =~ ^[0-9]{1,9}$ ]] || [ $((10#$pid)) -le 1 ]; then
  say "lock file $lock holds no process id: nothing stopped"
  exit 1
fi
pid=$((10#$pid))
if ! comm=$(cat "/proc/$pid/comm" 2>/dev/null); then
  say "engine process $pid of $lock is not running: nothing stopped"
  exit 1
fi
if [ "$comm" != roviri ]; then
  say "process $pid of $lock is $(printf '%q' "$comm"), not the engine: nothing stopped"
  exit 1
fi
if ! kill -TERM -- "$pid"; then
  say "cannot signal the engine, process $pid"
  exit 1
fi
say "SIGTERM sent to the engine, process $pid"
exit 0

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

# The engine's lock name carries the data-base port of the configuration:
# keslock reads it with the programs' own reader, blanks and all.
base=${base:-/var/lib/kestrol2}
if ! lock=$("$base/bin/keslock" "$base") || [ -z "$lock" ]; then
  say "cannot learn the engine's lock file from $base/bin/keslock: nothing stopped"
  exit 1
fi
shown=$(printf '%q' "$lock")
if [ ! -f "$lock" ]; then
  say "no engine lock file $shown: nothing stopped"
  exit 1
fi
pid=
read -r pid <"$lock" || true
if ! [[ $pid =~ ^[0-9]{1,9}$ ]] || [ $((10#$pid)) -le 1 ]; then
  say "lock file $shown holds no process id: nothing stopped"
  exit 1
fi
pid=$((10#$pid))
if ! comm=$(cat "/proc/$pid/comm" 2>/dev/null); then
  say "engine process $pid of $shown is not running: nothing stopped"
  exit 1
fi
if [ "$comm" != roviri ]; then
  say "process $pid of $shown is $(printf '%q' "$comm"), not the engine: nothing stopped"
  exit 1
fi
if ! kill -TERM -- "$pid"; then
  say "cannot signal the engine, process $pid"
  exit 1
fi
say "SIGTERM sent to the engine, process $pid"
exit 0

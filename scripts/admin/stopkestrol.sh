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

# What runs as root here must be root's alone, as kessudo requires of this
# script: the program's real path (links resolved) and every folder above it
# root's and writable by nobody else, so that nobody but root can change what
# that path names. Prints the real path, or why it is refused.
rootsown() {
  local path dir owner mode
  path=$(realpath -e -- "$1" 2>/dev/null) || { echo "$1 is missing"; return 1; }
  dir=$path
  while :; do
    read -r owner mode < <(stat -c '%u %a' -- "$dir") || { echo "$dir cannot be examined"; return 1; }
    [ "$owner" = 0 ] || { echo "$dir is owned by uid $owner, not root"; return 1; }
    (((8#$mode) & 8#022)) && { echo "$dir is writable by group or others"; return 1; }
    [ "$dir" = / ] && break
    dir=$(dirname -- "$dir")
  done
  printf '%s\n' "$path"
}

# The engine's lock name carries the data-base port of the configuration:
# keslock reads it with the programs' own reader, blanks and all.
base=${base:-/var/lib/kestrol2}
if ! keslock=$(rootsown "$base/bin/keslock"); then
  say "refusing to run $base/bin/keslock as root ($keslock): nothing stopped"
  exit 1
fi
if ! lock=$("$keslock" "$base") || [ -z "$lock" ]; then
  say "cannot learn the engine's lock file from $keslock: nothing stopped"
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

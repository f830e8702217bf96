#!/usr/bin/env bash
# An installation as `cmake --install` lays it out, run as an operator runs
# it: the build installed into a fresh staging folder (DESTDIR), only
# conf/kestrol.conf written, roviri started from the installed commands as
# the engine's user (when run as root). It must make its data base and
# schema through the installed ksmaster, bring up a RADIUS terminal added to
# the data base through the installed kesent, refuse a second engine at its
# lock and stop with status 0 on SIGTERM. A folder of another user where the
# world-writable /var/lock/kestrol2 was must not keep it from starting.
#
#   install_test.sh BUILD INSTALL_PREFIX USER ADMIN_GROUP [KESTROL_PREFIX]
set -euo pipefail
build=$1
installprefix=$2
user=$3
admingroup=$4
kprefix=${5:-}

failures=0
check() { # description, then the command that must succeed
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
# The end of a failed run, with what the programs said.
failed() {
  echo "--- roviri's output"
  cat "$dest/roviri.out" 2>/dev/null || true
  tail -n 40 "$journal" "$agentjournal" "$base/dbm/dbm.log" "$dest/kesent.out" 2>/dev/null || true
  exit 1
}
waitfor() { # seconds, then the command that must succeed
  local tries=$(($1 * 4))
  shift
  for ((; tries > 0; tries--)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.25; done
  return 1
}

dest=$(mktemp -d /var/tmp/kestrol-install.XXXXXX)
chmod 755 "$dest"
rovpid="" agentpid=""
cleanup() {
  local pid
  for pid in $agentpid $rovpid; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in $agentpid $rovpid; do wait "$pid" 2>/dev/null || true; done
  # A server left by a failed run: stopped by its own pid file.
  pid=$(head -n1 "$base/dbm/postmaster.pid" 2>/dev/null || true)
  [[ $pid =~ ^[0-9]+$ ]] && kill -INT "$pid" 2>/dev/null && waitfor 30 bash -c "! kill -0 $pid"
  rm -rf "$dest"
}
trap cleanup EXIT

# As root the engine runs as its own user, as the README says; the
# administrators' group must exist before the installation.
runas=()
if [ "$(id -u)" -eq 0 ]; then
  getent group "$admingroup" >/dev/null || groupadd --system "$admingroup" || getent group "$admingroup" >/dev/null
  id "$user" >/dev/null 2>&1 ||
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" || id "$user" >/dev/null
  runas=(setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups --)
  # Where the locks were: a folder of another user must not matter now
  # (planted only in the private lock folder of scripts/isolated).
  if [ "$(findmnt -n -o SOURCE /run/lock 2>/dev/null)" = isolated-lock ] && [ ! -e /var/lock/kestrol2 ]; then
    mkdir -m 755 /var/lock/kestrol2
    chown nobody: /var/lock/kestrol2
  fi
fi

DESTDIR=$dest cmake --install "$build" >"$dest/install.log" 2>&1 || { cat "$dest/install.log"; exit 1; }
prefix=$dest$kprefix
base=$prefix/var/lib/kestrol2
bin=$dest$installprefix/bin
sqlport=$((30000 + $$ % 20000))
today=$(date +%Y%m%d)
journal=$base/data/roviri2-$sqlport-$today.jrl
term=radtest
agentjournal=$base/data/kesent-$term-$sqlport-$today.jrl
cat >"$base/conf/kestrol.conf" <<EOF
SQLBASE=postgres
SQLNAME=kestrol
SQLPORT=$sqlport
SQLHOST=$base/run
RADDIR=/etc/kesrad
EOF

# The FreeRADIUS configuration writer works from the installation.
radiusconf() {
  printf 'acct 127.0.0.1 %s\nclient 127.0.0.1 %s install-test-key\n' "$((sqlport + 1))" "$term" |
    "$base/bin/radiusconf" "$dest/radconf" "$base" "$dest/radlog" &&
    /usr/sbin/freeradius -C -d "$dest/radconf" -n radiusd >"$dest/radcheck.out" 2>&1
}
if [ -x /usr/sbin/freeradius ]; then
  check "the installed radiusconf writes a configuration FreeRADIUS accepts" radiusconf
fi

pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1)
query() { "${runas[@]}" "$pgbin/psql" -X -q -tA -h "$base/run" -p "$sqlport" -d kestrol -c "$1"; }
inlog() { grep -q -- "$2" "$1" 2>/dev/null; }

"${runas[@]}" "$bin/roviri" -b "$prefix" -f >"$dest/roviri.out" 2>&1 &
rovpid=$!
check "roviri makes its data base and schema through the installed ksmaster" \
  waitfor 150 query "SELECT COUNT(*) FROM info"
check "roviri runs with a folder of another user at /var/lock/kestrol2" kill -0 "$rovpid"
check "its lock lies in run/lock of the base directory" test -f "$base/run/lock/LCK.roviri2-$sqlport"
[ "$failures" -eq 0 ] || failed

# A RADIUS terminal, started by roviri from bin/kesent after a restart of its
# run, unless the machine's load holds agent starts back: then by hand, as an
# operator starts a terminal whose monitoring is 2.
load=$(cut -d' ' -f1 /proc/loadavg)
byhand=$(awk -v l="$load" 'BEGIN { print (l >= 5) ? 1 : 0 }')
query "INSERT INTO terminal (termname,termtype,monitoring,port,mxlines,missing,probecode,snmpcode,hunt)
       VALUES ('$term','Nortel_Shasta',$((byhand + 1)),0,8,120,'','install-test-key','Default')" >/dev/null
# Once the run has loaded its terminals (its signal handlers are in place).
waitfor 120 inlog "$journal" "Internal Channel_voip ready"
kill -HUP "$rovpid"
if [ "$byhand" -eq 1 ]; then
  echo "load $load: the test starts the agent from $base/bin/kesent"
  "${runas[@]}" "$base/bin/kesent" -b "$prefix" -f "$term" >"$dest/kesent.out" 2>&1 &
  agentpid=$!
fi
termup() { [ "$(query "SELECT COUNT(*) FROM termonline WHERE termname = '$term'")" = 1 ]; }
check "the terminal comes up through the installed kesent" waitfor 120 termup
check "the agent journals its start" inlog "$agentjournal" "Kesent Starting"
if [ "$(id -u)" = 0 ]; then
  check "the journals are the engine's user's and the administrators' alone" \
    test "$(stat -c '%a %U %G' "$base/data")" = "2750 $user $admingroup" -a "$(stat -c '%a %G' "$journal")" = "640 $admingroup"
fi

# A second engine of the same base directory is refused at the lock.
status=0
"${runas[@]}" "$bin/roviri" -b "$prefix" -f >"$dest/second.out" 2>&1 || status=$?
check "a second engine exits 255 at the lock" test "$status" -eq 255
check "... saying why" inlog "$dest/second.out" "Unable to lock, process terminated"
check "the first engine still runs" kill -0 "$rovpid"
if [ -n "$agentpid" ]; then
  # roviri may have started its own agent once the load fell, and the
  # test's then ended at the agent's lock.
  kill -TERM "$agentpid" 2>/dev/null || true
  wait "$agentpid" || true
  agentpid=""
fi

kill -TERM "$rovpid"
status=0
wait "$rovpid" || status=$?
rovpid=""
check "SIGTERM stops roviri with status 0" test "$status" -eq 0
check "its journal ends in order" inlog "$journal" "Kestrol normal shutdown"
serverdown() { ! "$pgbin/pg_isready" -q -h "$base/run" -p "$sqlport"; }
check "the data-base server is stopped with it" waitfor 30 serverdown

[ "$failures" -eq 0 ] || failed
echo "the installation runs"

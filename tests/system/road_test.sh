#!/usr/bin/env bash
# The whole road on a private prefix: scripts/demo with the programs of this
# build (FreeRADIUS, roviri with ksmaster, ksaction and the agents, the
# scripted radclient sessions of the RADIUS terminal), then the data base and
# the journals checked against what the sessions drove:
# - every session that started logs in once and logs out once;
# - alice's second session trips her limit of one: the first is disconnected
#   through a Disconnect-Request the coa listener acknowledges;
# - the unknown user is a squatter;
# - every session of the automatic simulated terminal that logged in logs
#   out once;
# - bob's stop carries his bytes into his transaction row;
# - conservation: for each contract the counter lost what its transaction
#   rows charged (each row's duration times its coefficient).
#
# With "restart", roviri gets a SIGHUP once bob has logged out: the run
# restarts (terminals, agents, ksaction afresh) and the checks stay the same.
#
#   road_test.sh SOURCE BUILD postgres|mysql [restart]
set -uo pipefail
src=$1
build=$2
server=$3
fault=${4:-}
fails=0
check() { # what, then the command that must succeed
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; fails=$((fails + 1)); fi
}

prefix=$(mktemp -d /var/tmp/kestrol-road.XXXXXX)
chmod 755 "$prefix"
base="$prefix/var/lib/kestrol2"
sqlport=$((30000 + $$ % 20000))
while [ -e "/var/lock/kestrol2/LCK.roviri2-$sqlport" ]; do sqlport=$((sqlport + 2)); done
acctport=$((sqlport + 1))
master=""
cleanup() {
  [ -z "$master" ] || { kill -TERM "$master" 2>/dev/null; wait "$master" 2>/dev/null; }
  [ "$fails" -ne 0 ] && [ -n "${KESTROL_KEEP:-}" ] || rm -rf "$prefix"
}
trap cleanup EXIT

options=()
[ "$server" = mysql ] && options+=(--mysql)
today=$(date +%Y%m%d)
"$src/scripts/demo" "${options[@]}" --build "$build" --quiet --duration 75 --ports "$sqlport,$acctport" "$prefix" >"$prefix/demo.out" 2>&1 &
demo=$!
if [ "$fault" = restart ]; then
  for _ in $(seq 1 240); do
    grep -q 'Logout .*SessionID="demo-bob-1"' "$base/data/roviri2-$sqlport-$today.jrl" 2>/dev/null && break
    sleep 0.5
  done
  rovpid=$(tr -dc 0-9 <"/var/lock/kestrol2/LCK.roviri2-$sqlport" 2>/dev/null)
  check "roviri is running when bob has logged out" test -n "$rovpid"
  [ -z "$rovpid" ] || kill -HUP "$((10#$rovpid))"
fi
wait "$demo"
check "the demo ran and stopped in order" test $? -eq 0
ps -eo args | grep -F -- "$prefix" | grep -v grep >"$prefix/left" 
check "no process of the demo is left" test ! -s "$prefix/left"

journal=$(cat "$base/data/roviri2-$sqlport-$today.jrl" 2>/dev/null)
agent=$(cat "$base/data/kesent-127.0.0.21-$sqlport-$today.jrl" 2>/dev/null)
lines() { grep -c -- "$1" <<<"$journal"; }
for id in demo-alice-1 demo-alice-2 demo-bob-1 demo-squat-1 demo-mallory-1 demo-dave-1; do
  check "$id logs in once" test "$(lines "Login .*SessionID=\"$id\"")" -eq 1
  check "$id logs out once" test "$(lines "Logout .*SessionID=\"$id\"")" -eq 1
done
# The automatic terminal's sessions: each one that logged in logs out once.
simlogins=$(grep -o 'Login .*SessionID="[^"]*" NAS:127.0.0.4 ' <<<"$journal" | grep -o 'SessionID="[^"]*"' | sort)
simlogouts=$(grep -o 'Logout .*SessionID="[^"]*" NAS:127.0.0.4 ' <<<"$journal" | grep -o 'SessionID="[^"]*"' | sort)
check "the simulated terminal's sessions log in" test -n "$simlogins"
check "... each once" test -z "$(uniq -d <<<"$simlogins")"
check "... and each logs out once" test "$simlogins" = "$simlogouts"
check "the unknown user is a squatter" test "$(lines 'Login *Squatter:"nobody-here"')" -eq 1
check "alice's first session is disconnected for her limit" \
  grep -q 'Disconnect *User:"alice", SessionID="demo-alice-1"' <<<"$journal"
grep -A1 'Disconnect *User:"alice", SessionID="demo-alice-1"' <<<"$journal" | grep -q "condition=max_usr_on_this_ID"
check "... with the condition of the limit" test $? -eq 0
check "... and the terminal acknowledged it" \
  grep -q "Disconnect report uniqid=<alice,demo-alice-1> condition (Done via a radius packet)" <<<"$agent"

# The data base once more, through its supervisor, to read what was written.
"$base/bin/ksmaster" -f -b "$prefix" >>"$prefix/ksmaster.out" 2>&1 &
master=$!
if [ "$server" = mysql ]; then
  query() { mariadb --socket="$base/dbm/mysql.sock" -N -B kestrol -e "$1"; }
  seconds=duration # a number of seconds there
else
  pgbin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n1)
  query() { "$pgbin/psql" -X -q -tA -h "$base/run" -p "$sqlport" -d kestrol -c "$1"; }
  seconds="EXTRACT(EPOCH FROM duration)"
fi
for _ in $(seq 1 60); do query "SELECT 1" >/dev/null 2>&1 && break; sleep 0.5; done
check "bob's stop carries his bytes" \
  test "$(query "SELECT CONCAT(bytesin, '/', bytesout) FROM transaclog WHERE username = 'bob' AND trtype <> 0")" = "2400000/310000"
check "alice's limit is counted" test "$(query "SELECT mxid FROM disconnect WHERE userid = 'alice'")" -ge 1
check "nobody is on line after the stop" test "$(query "SELECT COUNT(*) FROM useronline")" -eq 0
for numcnt in 11 21 42; do
  lost=$(query "SELECT presetvalue - available FROM cptinfo WHERE numcnt = $numcnt AND ordernum = 1")
  charged=$(query "SELECT COALESCE(SUM(FLOOR($seconds * coef)), 0) FROM transaclog
                   WHERE numcnt = $numcnt AND itemname = (SELECT cptname FROM cptinfo WHERE numcnt = $numcnt AND ordernum = 1)")
  check "contract $numcnt: the counter lost what transaclog charged ($lost s lost, $charged s charged)" \
    test "$lost" = "$charged"
done

if [ "$fails" -ne 0 ]; then
  echo "---- demo output"; tail -n 40 "$prefix/demo.out"
fi
echo "$fails failed"
[ "$fails" -eq 0 ]

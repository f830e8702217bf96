# Shared by the system tests (sourced): a private prefix for scripts/demo, the
# checks, the waits, the faults and the expected values computed from what the
# demo's scripted sessions drive. Bash; the caller sets -u and pipefail.

fails=0
check() { # what, then the command that must succeed
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; fails=$((fails + 1)); fi
}
same() { [ "$1" = "$2" ]; }

# waitfor SECONDS COMMAND...: polls twice a second; false when time ran out.
waitfor() {
  local tries=$(($1 * 2))
  shift
  for (( ; tries > 0; tries--)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.5; done
  return 1
}
inlog() { grep -q -- "$2" "$1" 2>/dev/null; }

# ---------------------------------------------------------------- the prefix
road_setup() { # SOURCE BUILD postgres|mysql
  src=$1
  build=$2
  server=$3
  prefix=$(mktemp -d /var/tmp/kestrol-road.XXXXXX)
  chmod 755 "$prefix"
  base="$prefix/var/lib/kestrol2"
  sqlport=$((30000 + $$ % 20000))
  while [ -e "$base/run/lock/LCK.roviri2-$sqlport" ]; do sqlport=$((sqlport + 2)); done
  acctport=$((sqlport + 1))
  today=$(date +%Y%m%d)
  journal="$base/data/roviri2-$sqlport-$today.jrl"
  radagent="$base/data/kesent-127.0.0.21-$sqlport-$today.jrl"
  master=""
  ownradius=""
  ownload=1
  road_queries
  trap road_cleanup EXIT
}

road_cleanup() {
  [ -z "$ownradius" ] || { kill -TERM "$ownradius" 2>/dev/null; wait "$ownradius" 2>/dev/null; }
  [ -z "$master" ] || { kill -TERM "$master" 2>/dev/null; wait "$master" 2>/dev/null; }
  [ "$fails" -ne 0 ] && [ -n "${KESTROL_KEEP:-}" ] || rm -rf "$prefix"
}

# Unless the run is on the machine's load (ownload empty), roviri and the demo
# read a load file of the run's own, which never holds the agent starts back:
# the runs side by side, and what the machine does meanwhile, change nothing
# they check.
road_start() { # demo options...
  local options=()
  [ "$server" = mysql ] && options+=(--mysql)
  if [ -n "$ownload" ]; then
    echo "0.00 0.00 0.00 1/1 1" >"$prefix/loadavg"
    export ROVIRI_LOADAVG="$prefix/loadavg"
    options+=(--roviri "$build/tests/system/roviri_loadfile")
  fi
  "$src/scripts/demo" "${options[@]}" "$@" --build "$build" --quiet --ports "$sqlport,$acctport" "$prefix" \
    >"$prefix/demo.out" 2>&1 &
  demo=$!
}

# The end of the demo: it stopped in order and left nothing behind.
road_stopped() {
  wait "$demo"
  check "the demo ran and stopped in order" test $? -eq 0
  [ -z "$ownradius" ] || { kill -TERM "$ownradius"; wait "$ownradius"; ownradius=""; }
  [ -z "$master" ] || { kill -TERM "$master"; wait "$master"; master=""; }
  ps -eo args | grep -F -- "$prefix" | grep -v grep >"$prefix/left"
  check "no process of the demo is left" test ! -s "$prefix/left"
  alljournal=$(cat "$journal" 2>/dev/null)
  agentjournal=$(cat "$radagent" 2>/dev/null)
  programlog=$(cat "$base"/data/*.out 2>/dev/null)
  local byrestart=""
  [ -z "$hupped" ] || byrestart=$(restart_logouts)
  [ -z "$hupped" ] || check "the restart ended the sessions on line ($(grep -c . <<<"$byrestart"))" test -n "$byrestart"
  [ -z "$killline" ] || killed=$(kill_logouts)
  # Each session comes back once after each of these ends, and is checked for it.
  restarted=$(printf '%s\n' "$byrestart" "$killed" | grep . | sort)
}

# The data base once more, through its supervisor, to read what was written.
road_db() {
  "$base/bin/ksmaster" -f -b "$prefix" >>"$prefix/ksmaster.out" 2>&1 &
  master=$!
  waitfor 60 query "SELECT 1"
}
# query SQL: the rows of the run's data base, tab-separated (while the demo
# runs, or through road_db); seconds and epoch: its forms of a duration in
# seconds and of an instant as a number. Defined by road_setup.
road_queries() {
  if [ "$server" = mysql ]; then
    query() { mariadb --socket="$base/dbm/mysql.sock" -N -B kestrol -e "SET time_zone = '+00:00'; $1"; }
    seconds=duration # a number of seconds there
    epoch() { echo "UNIX_TIMESTAMP($1)"; }
  else
    pgbin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n1)
    query() { "$pgbin/psql" -X -q -tA -F $'\t' -h "$base/run" -p "$sqlport" -d kestrol -c "$1"; }
    seconds="EXTRACT(EPOCH FROM duration)"
    epoch() { echo "CAST(EXTRACT(EPOCH FROM $1) AS BIGINT)"; }
  fi
}

agentpid() { # terminal: the pid in its agent's lock, or nothing
  local pid
  pid=$(tr -dc 0-9 <"$base/run/lock/LCK.kesent-$1-$sqlport" 2>/dev/null)
  [ -z "$pid" ] || echo "$((10#$pid))"
}
udpsocket() { # pid: the address and port of its UDP socket, "127.0.0.1 port" when bound to any address
  ss -uanpH 2>/dev/null | grep "pid=$1," | awk '{print $4}' | head -n1 |
    sed -e 's/^\*:/0.0.0.0:/' -e 's/^0\.0\.0\.0:/127.0.0.1:/' -e 's/:\([0-9]*\)$/ \1/'
}

# ---------------------------------------------------------------- faults
# FreeRADIUS goes away once alice's second session is on line, so the
# disconnect of her first is sent while nobody answers; forged answers from
# the addresses the agents wait for (Disconnect-ACK from the terminal's
# listener, Accounting-Response from the accounting server) reach the agents'
# ports with every identifier; then FreeRADIUS comes back and the agents'
# retries and radclient's get through.
fault_radius() {
  waitfor 120 inlog "$journal" 'Login .*SessionID="demo-alice-2"' || return
  # Alice's first session disconnected first (unless a simulated session of
  # her contract took the place), so that its acknowledgement is in.
  waitfor 40 inlog "$radagent" 'Disconnect report uniqid=<alice,demo-alice-1>'
  local radpid
  radpid=$(ps -eo pid=,args= | awk -v conf="$prefix/freeradius" '$2 ~ /freeradius$/ && $4 == conf { print $1 }')
  check "FreeRADIUS runs when alice's second session is on line" test -n "$radpid"
  [ -n "$radpid" ] || return
  kill -TERM "$radpid"
  waitfor 10 eval "! kill -0 $radpid"
  # The agent's request goes out once the order reaches it.
  waitfor 30 inlog "$radagent" 'Disconnect request for user: <demo-alice-1/alice>'
  sleep 1
  local s21 s4
  s21=$(udpsocket "$(agentpid 127.0.0.21)")
  s4=$(udpsocket "$(agentpid 127.0.0.4)")
  check "the agents' RADIUS sockets are found ($s21, $s4)" test -n "$s21" -a -n "$s4"
  forge 127.0.0.21 1700 41 $s21
  forge 127.0.0.1 "$acctport" 5 $s4
  sleep 2
  /usr/sbin/freeradius -d "$prefix/freeradius" -n radiusd -f >>"$base/log/freeradius.out" 2>&1 &
  ownradius=$!
  # A function, so that each try counts the lines again.
  waitfor 90 radiusback
  check "FreeRADIUS is back" radiusback
}
radiusback() { [ "$(grep -c 'Ready to process requests' "$base/log/radius.log" 2>/dev/null)" -ge 2 ]; }
# A channel numbers its requests from 1, and a peer's bad datagrams are
# logged once a second: the identifier of the agent's first request goes first.
forge() { # from-address from-port code to-address to-port: one answer per identifier
  [ $# -eq 5 ] || return
  python3 - "$@" <<'EOF'
import os, socket, struct, sys
src, sport, code, dst, dport = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], int(sys.argv[5])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((src, sport))
for ident in [1] + [i for i in range(256) if i != 1]:
    s.sendto(struct.pack("!BBH", code, ident, 20) + os.urandom(16), (dst, dport))
EOF
}
check_radius() {
  check "forged answers are logged as such" grep -q "Acknowledge packet with wrong vector" <<<"$programlog"
  check "... and alice's disconnect is still acknowledged by the terminal" \
    grep -q "Disconnect report uniqid=<alice,demo-alice-1> condition (Done via a radius packet)" <<<"$agentjournal"
  check "radclient lost no request" test -z "$(grep 'radclient: no answer' "$prefix/demo.out")"
}

# Malformed accounting files and call-file lines, once the RADIUS terminal is
# up: logged and skipped, the rest goes on.
fault_files() {
  waitfor 120 inlog "$journal" "Terminal up, 127.0.0.21" || return
  local dir="$base/radius/127.0.0.21" when
  mkdir -p "$dir"
  printf 'Sat Dec 19 08:00:00 2026\n\tAcct-Status-Type = Start\n\tUser-Name = "erin"\n\tNAS-Port = 9\n\n' >"$prefix/noid"
  printf 'Sat Dec 19 08:00:00 2026\n\tAcct-Status-Type = Start\n\tAcct-Session-Id = "road-bad-2"\n\tgarbage without form\n\n' >"$prefix/noname"
  mv "$prefix/noid" "$dir/road-bad-1"
  mv "$prefix/noname" "$dir/road-bad-2"
  when=$(date '+%Y-%m-%d %H:%M:%S')
  printf '# a comment\nyesterday;heidi;road-call-1\n%s;heidi\n' "$when" >"$prefix/calls"
  mkdir -p "$base/voip"
  mv "$prefix/calls" "$base/voip/transin.voip"
}
check_files() {
  check "an accounting file without session id is logged and skipped" \
    grep -q "record <road-bad-1> without Acct-Session-Id, skipped" <<<"$programlog"
  check "one without user name is logged and skipped" grep -q "record <road-bad-2> corrupted" <<<"$programlog"
  check "a call line without start time is logged and refused" \
    grep -q "bad start time in call line 'yesterday;heidi;road-call-1', call refused" <<<"$programlog"
  check "a call line without call id is logged and refused" grep -q "no user id or call id in call line" <<<"$programlog"
  check "the call file is taken and archived" \
    test ! -e "$base/voip/transin.voip" -a "$(cat "$base"/voip/.Old/transin-* 2>/dev/null | grep -c 'road-call-1')" -eq 1
}
check_files_db() {
  check "no call of the bad lines is in table voip" test "$(query "SELECT COUNT(*) FROM voip")" -eq 0
  check "the bad files gave no session" \
    test "$(query "SELECT COUNT(*) FROM transaclog WHERE termname = '127.0.0.21' AND port = 9")" -eq 0
}

# FreeRADIUS stopped for two minutes once the demo's scripted packets are in,
# while bob's sessions go on through radclient retrying (every 4 s): road-out-1
# started before and stops during the outage, road-out-2 starts and stops
# during it (both reach the agent in one scan); the retries land when
# FreeRADIUS is back. Then road-out-3's stop is written before its start.
# The demo is stopped once the three have logged out.
outfirst="" outsessions=""
radout() { # status session port session-time in out: one request, retried through an outage
  printf 'Acct-Status-Type = %s\nAcct-Session-Id = "%s"\nUser-Name = "bob"\nNAS-IP-Address = 127.0.0.21\nNAS-Port = %s\nFramed-IP-Address = 10.21.0.%s\nAcct-Session-Time = %s\nAcct-Input-Octets = %s\nAcct-Output-Octets = %s\n' \
    "$1" "$2" "$3" "$(($3 + 10))" "$4" "$5" "$6" |
    radclient -q -r 45 -t 4 "127.0.0.1:$acctport" acct demo-radius-key >/dev/null 2>&1 ||
    echo "radclient: no answer for $2 ($1)" >>"$prefix/radout.err"
}
loggedout() { grep -q "Logout .*SessionID=\"$1\"" "$journal"; }
fault_radiusdown() {
  radiusdown
  kill -TERM "$demo"
}
radiusdown() {
  waitfor 150 feeddone || return
  local radpid start1 retries=()
  radpid=$(ps -eo pid=,args= | awk -v conf="$prefix/freeradius" '$2 ~ /freeradius$/ && $4 == conf { print $1 }')
  check "FreeRADIUS runs once the demo's packets are in" test -n "$radpid"
  [ -n "$radpid" ] || return
  start1=$(date +%s)
  radout Start road-out-1 11 0 0 0
  waitfor 30 inlog "$journal" 'Login .*SessionID="road-out-1"'
  kill -TERM "$radpid"
  waitfor 10 eval "! kill -0 $radpid"
  outfirst=$(date +%s)
  sleep 10
  radout Start road-out-2 12 0 0 0 &
  retries+=($!)
  sleep 20
  radout Stop road-out-1 11 "$(($(date +%s) - start1))" 300000 40000 &
  retries+=($!)
  sleep 20
  radout Stop road-out-2 12 40 7340032 5000 &
  retries+=($!)
  local left=$((outfirst + 120 - $(date +%s)))
  [ "$left" -le 0 ] || sleep "$left"
  /usr/sbin/freeradius -d "$prefix/freeradius" -n radiusd -f >>"$base/log/freeradius.out" 2>&1 &
  ownradius=$!
  wait "${retries[@]}"
  check "radclient's retries got through once FreeRADIUS was back" test ! -s "$prefix/radout.err"
  waitfor 60 loggedout road-out-1
  waitfor 60 loggedout road-out-2
  radout Stop road-out-3 13 20 1000 2000
  radout Start road-out-3 13 0 0 0
  waitfor 60 loggedout road-out-3
  sleep 5 # a late start would log in again here
}
# Each of bob's sessions, as its records give it: on line for the
# Acct-Session-Time of its Stop, with the bytes of that Stop.
radoutsessions() {
  local time1
  time1=$(sed -n 's/^[[:space:]]*Acct-Session-Time = //p' "$base/radius/127.0.0.21/road-out-1" | sort -n | tail -n1)
  cat <<LIST
road-out-1 11 ${time1:-0} 300000 40000
road-out-2 12 40 7340032 5000
road-out-3 13 20 1000 2000
LIST
}
check_radiusdown() {
  local id port online in out rows charged
  check "the stop of road-out-3 was written before its start" \
    same "$(sed -n 's/^[[:space:]]*Acct-Status-Type = //p' "$base/radius/127.0.0.21/road-out-3" | tr '\n' ' ')" "Stop Start "
  while read -r id port online in out; do
    check "$id logs in once" same "$(freshlogins <<<"$alljournal" | grep -cx -- "$id")" 1
    check "$id logs out once" same "$(jlines "Logout .*SessionID=\"$id\"")" 1
    rows="FROM transaclog WHERE termname = '127.0.0.21' AND port = $port AND trtype <> 0"
    check "$id: its rows carry the bytes of its stop, once ($in/$out)" \
      same "$(query "SELECT CONCAT(COALESCE(SUM(bytesin), 0), '/', COALESCE(SUM(bytesout), 0)) $rows")" "$in/$out"
    charged=$(query "SELECT COALESCE(SUM($seconds), 0) $rows")
    charged=${charged%.*}
    check "$id: charged the seconds it was on line ($charged s charged, $online s on line)" \
      test "${charged:-0}" -ge "$((online - 5))" -a "${charged:-0}" -le "$((online + 5))"
    check "$id: its rows never cover a second twice" rowsapart "FROM transaclog WHERE termname = '127.0.0.21' AND port = $port"
  done < <(radoutsessions)
}

# The data-base server stopped (fast shutdown) once bob's update is in, and
# started again a few seconds later by a supervisor of the test's own, which
# then serves the test's queries: the programs wait for it and go on.
fault_dbrestart() {
  waitfor 120 inlog "$journal" 'Update .*SessionID="demo-bob-1"' || return
  local pid
  pid=$(head -n1 "$base/dbm/postmaster.pid" 2>/dev/null)
  check "the data-base server runs when bob's update is in" test -n "$pid"
  [ -n "$pid" ] || return
  kill -INT "$pid"
  waitfor 30 eval "! kill -0 $pid"
  sleep 3
  "$base/bin/ksmaster" -f -b "$prefix" >>"$prefix/ksmaster.out" 2>&1 &
  master=$!
  waitfor 60 test -e "$base/dbm/postmaster.pid"
}
check_dbrestart() {
  check "roviri went on after the data base came back" grep -q "Kestrol normal shutdown" <<<"$alljournal"
  check "no program crashed" test -z "$(grep -i 'segmentation\|core dump\|fatal error' <<<"$programlog")"
  check "... nor left a crash file" test -z "$(ls -A "$base/crash" 2>/dev/null)"
}

# The data-base server SIGKILLed once bob's update is in and kept away for
# 90 s (longer than a restart takes), then started again by a supervisor of
# the test's own: the programs keep their state and wait for it, and every
# write that waited is carried out once, when it is back.
dbkillline="" dbbackline=""
dbserverpid() {
  local file=postmaster.pid
  [ "$server" = mysql ] && file=mariadb.pid
  head -n1 "$base/dbm/$file" 2>/dev/null | tr -dc 0-9
}
roviripid() { tr -dc 0-9 <"$base/run/lock/LCK.roviri2-$sqlport" 2>/dev/null; }
fault_dbkill() {
  waitfor 120 inlog "$journal" 'Update .*SessionID="demo-bob-1"' || return
  local pid rovpid
  pid=$(dbserverpid)
  check "the data-base server runs when bob's update is in" test -n "$pid"
  [ -n "$pid" ] || return
  dbkillline=$(wc -l <"$journal")
  kill -KILL "$pid"
  waitfor 30 eval "! kill -0 $pid"
  sleep 90 # longer than any wait the programs would give up after
  rovpid=$(roviripid)
  check "roviri is running when the data base has been away 90 s" test -n "$rovpid" -a -d "/proc/$((10#${rovpid:-0}))"
  "$base/bin/ksmaster" -f -b "$prefix" >>"$prefix/ksmaster.out" 2>&1 &
  master=$!
  waitfor 60 test -n "$(dbserverpid)"
  dbbackline=$(wc -l <"$journal")
  # The system at work again: the reports that waited are taken.
  waitfor 60 eval "tail -n +$((dbbackline + 1)) '$journal' | grep -q '^[0-9:]*  \(Login\|Update\|Logout\) '"
  rovpid=$(roviripid)
  check "roviri is running after the data base came back" test -n "$rovpid" -a -d "/proc/$((10#${rovpid:-0}))"
}
check_dbkill() {
  check "roviri waited for the data base, with a line a minute" grep -q "still waiting" <<<"$programlog"
  check "... and went on to an orderly stop" grep -q "Kestrol normal shutdown" <<<"$alljournal"
  check "reports were taken after the data base was back" \
    test -n "$(tail -n "+$((${dbbackline:-0} + 1))" <<<"$alljournal" | grep '^[0-9:]*  \(Login\|Update\|Logout\) ')"
  check "no terminal was declared lost" test -z "$(grep "Terminal server '.*' lost" <<<"$programlog")"
  check "... nor a session" test -z "$(grep '^[0-9:]*  Lost!' <<<"$alljournal")"
  check "no program crashed" test -z "$(grep -i 'Crashed\|segmentation\|core dump\|fatal error' <<<"$programlog")"
  check "... nor left a crash file" test -z "$(ls -A "$base/crash" 2>/dev/null)"
}

# SIGHUP once bob has logged out: the run restarts, every session on line is
# ended as terminal_lost and comes back from the agents' next reports.
restarted="" hupped=""
fault_restart() {
  waitfor 120 inlog "$journal" 'Logout .*SessionID="demo-bob-1"' || return
  local rovpid
  rovpid=$(tr -dc 0-9 <"$base/run/lock/LCK.roviri2-$sqlport" 2>/dev/null)
  check "roviri is running when bob has logged out" test -n "$rovpid"
  [ -n "$rovpid" ] || return
  hupped=1
  kill -HUP "$((10#$rovpid))"
  waitfor 60 inlog "$journal" "Restarting\|Kestrol restart\|Terminal up, 127.0.0.21.*" || true
}
# The RADIUS terminal's agent killed (SIGKILL) once the scripted sessions'
# last packets are in and bob and alice's first session are off line, on a prefix where the terminal is lost after 12
# silent seconds (road_start --missing 12): roviri declares the terminal lost,
# ends its sessions on line, and starts the agent again (one start a minute),
# whose first report brings the sessions on line back; roviri holds the start
# while the machine's load is high (from 5 until 3 or less). When the demo
# starts the agents itself (--byhand, or a busy machine at its start) the
# terminals are watched as started by hand, never declared lost: the demo
# starts the agent again 5 s after the kill and the new agent's hello ends the
# terminal.
killline="" killedpid="" killed=""
fault_agentkill() {
  killagain
  kill -TERM "$demo"
}
killagain() {
  waitfor 150 feeddone || return
  waitfor 60 offline demo-alice-1 || return
  waitfor 60 offline demo-bob-1 || return
  # Dave's last update reaches the engine.
  waitfor 30 inlog "$journal" 'Update .*SessionID="demo-dave-1"'
  killedpid=$(agentpid 127.0.0.21)
  check "the RADIUS terminal's agent runs once bob and alice have logged out" test -n "$killedpid"
  [ -n "$killedpid" ] || return
  killline=$(grep -c '' "$journal")
  kill -KILL "$killedpid"
  waitfor 200 upagain
  check "the RADIUS terminal is up again after its agent was killed (load $(cut -d' ' -f1 /proc/loadavg))" upagain
  upagain || return
  local newpid
  newpid=$(agentpid 127.0.0.21)
  check "... with a new agent (pid $killedpid, then ${newpid:-none})" test -n "$newpid" -a "$newpid" != "$killedpid"
  # The sessions it had on line are reported again by the new agent.
  local id
  for id in $(radsessions | awk '$6 == 15 { print $1 }'); do
    waitfor 60 eval "sincekill | grep -q 'Login .*SessionID=\"$id\"'"
  done
}
# The scripted sessions' last packets are in the accounting files.
feeddone() {
  grep -q 'Acct-Status-Type = Stop' "$base/radius/127.0.0.21/demo-alice-1" &&
    grep -q 'Acct-Input-Octets = 50000' "$base/radius/127.0.0.21/demo-dave-1"
}
offline() { # session: logged out as often as it logged in
  local now
  now=$(cat "$journal")
  [ "$(freshlogins <<<"$now" | grep -cx -- "$1")" = "$(grep -c "Logout .*SessionID=\"$1\"" <<<"$now")" ]
}
sincekill() { tail -n "+$((killline + 1))" "$journal"; }
upagain() { sincekill | grep -q "Terminal up, 127.0.0.21"; }
# The sessions the kill ended: the RADIUS terminal's Logout lines from the
# kill to the first login the terminal's next start brings (its sessions are
# ended at roviri's next pass: after the new start when the new agent's hello
# ended the terminal).
kill_logouts() {
  tail -n "+$((killline + 1))" <<<"$alljournal" |
    awk '/Terminal up, 127\.0\.0\.21/ { up = 1 } up && /  Login .*NAS:127\.0\.0\.21 / { exit } { print }' |
    grep -F 'NAS:127.0.0.21 ' | sessionids Logout
}
check_agentkill() {
  local lost byhand=""
  grep -qi "the demo starts the agents" "$prefix/demo.out" && byhand=1
  lost=$(grep -c "Terminal server '127.0.0.21' lost" <<<"$programlog")
  if [ -z "$byhand" ]; then
    check "the killed agent's terminal is declared lost, once" same "$lost" 1
    check "... and roviri started its agent again" \
      test "$(grep -c "Starting kesent '127.0.0.21'" "$base/data/roviri.out")" -ge 2
  else
    local downs
    downs=$(tail -n "+$((killline + 1))" <<<"$alljournal" |
      awk '/Terminal up, 127\.0\.0\.21/ { exit } /Terminal down, 127\.0\.0\.21/ { n++ } END { print n + 0 }')
    check "the killed agent's terminal is ended once, by the new agent's hello ($lost lost, $downs down)" \
      test "$lost" -eq 0 -a "$downs" -eq 1
  fi
  local ups
  ups=$(tail -n "+$((killline + 1))" <<<"$alljournal" | grep -c "Terminal up, 127.0.0.21")
  check "the RADIUS terminal came up once after the kill ($ups)" same "$ups" 1
  check "the kill ended the sessions on line, each once ($(echo $killed))" \
    same "$killed" "$(radsessions | awk '$6 == 15 { print $1 }' | sort)"
}

# roviri SIGKILLed once alice's first session is disconnected and bob's
# update is in (the demo's keeper starts it again
# after --respawn seconds), so that sessions go on, stop (bob) and start
# (dave) while no engine runs. The agents (started by hand: road_start
# --byhand) are stopped once the new run is up and the demo starts them
# again: their first scan brings what happened meanwhile.
enginekilled=""
fault_enginekill() {
  waitfor 120 inlog "$journal" 'Login .*SessionID="demo-alice-2"' || return
  # Alice's first session disconnected first (unless a simulated session of
  # her contract took the place), so that its acknowledgement is in.
  waitfor 40 inlog "$radagent" 'Disconnect report uniqid=<alice,demo-alice-1>'
  waitfor 60 grep -q 'Acct-Input-Octets = 800000' "$base/radius/127.0.0.21/demo-bob-1" || return
  waitfor 30 inlog "$journal" 'Update .*SessionID="demo-bob-1"' # the engine has bob's update
  local rovpid term pid
  rovpid=$(tr -dc 0-9 <"$base/run/lock/LCK.roviri2-$sqlport" 2>/dev/null)
  check "roviri runs when bob's update is in" test -n "$rovpid"
  [ -n "$rovpid" ] || return
  enginekilled=$(grep -c '' "$journal")
  kill -KILL "$((10#$rovpid))"
  waitfor 180 sincengine 'Internal Channel_voip ready'
  check "roviri is started again after its kill" sincengine 'Internal Channel_voip ready'
  for term in 127.0.0.21 127.0.0.4; do
    pid=$(agentpid "$term")
    [ -z "$pid" ] || kill -TERM "$pid"
  done
  waitfor 180 sincengine 'Terminal up, 127.0.0.21'
  check "... and its RADIUS terminal is up again" sincengine 'Terminal up, 127.0.0.21'
}
sincengine() { tail -n "+$((enginekilled + 1))" "$journal" | grep -q -- "$1"; }
# The instant FreeRADIUS gave the first record of that status in a session's file.
recordtime() { # file status
  awk -v want="$2" '/Acct-Status-Type = / { status = $3 }
    /^[ \t]*Timestamp = / { if (status == want && !done) { print $3; done = 1 } }' "$1" 2>/dev/null
}
# Each scripted session was charged the seconds it was on line: from the
# instant of its Start record to that of its Stop (to its last charged
# instant when the demo's stop ended it), within a few seconds.
check_enginekill() {
  check "the demo's keeper saw roviri killed" grep -q "roviri was killed (status 137)" "$prefix/demo.out"
  local id user port in out kind file start stop charged rows
  while read -r id user port in out kind; do
    file="$base/radius/127.0.0.21/$id"
    start=$(recordtime "$file" Start)
    stop=$(recordtime "$file" Stop)
    rows="FROM transaclog WHERE termname = '127.0.0.21' AND port = $port AND trtype <> 0"
    [ -n "$stop" ] || stop=$(query "SELECT MAX($(epoch stop)) $rows")
    charged=$(query "SELECT COALESCE(SUM($seconds), 0) $rows")
    charged=${charged%.*}
    check "$id: charged the seconds it was on line (${charged:-?} s; ${start:-?} to ${stop:-?})" \
      test -n "$start" -a -n "$stop" -a -n "$charged" -a "$((charged - (stop - start)))" -le 3 \
      -a "$(((stop - start) - charged))" -le 3
  done < <(radsessions)
}

# The sessions the restart ended: the Logout lines between the agents' stop
# (the first "Terminal down") and the next run's start (the second vacuum).
# Taken from the journal afterwards: a session that logs in while the signal
# is on its way is ended there too.
restart_logouts() {
  awk '/Terminal down, / { down = 1 } /Data-base Vacuum process started/ { if (++vacuum == 2) exit }
       down { print }' <<<"$alljournal" | sessionids Logout
}
# The session ids of the Login lines that begin a session's stay on line (a
# Login after a Login of the same session, with no Logout between, is its
# contract found at a minute tick), one per login.
freshlogins() {
  grep -o '^[0-9:]*  Log[a-z]* .*SessionID="[^"]*"' |
    awk '{ id = $NF; sub(/^SessionID="/, "", id); sub(/"$/, "", id)
           if ($2 == "Login" && last[id] != "Login") print id; last[id] = $2 }'
}
# The user kinds of a session's two Login lines in a row: "Squatter User" for each.
relogins() {
  grep -o '^[0-9:]*  Log[a-z]* *[A-Za-z]*:.*SessionID="[^"]*"' |
    awk '{ id = $NF; kind = $3; sub(/:.*/, "", kind)
           if ($2 == "Login" && last[id] == "Login") print lastkind[id], kind
           last[id] = $2; lastkind[id] = kind }'
}
sessionids() { # word: the session ids of the journal lines of that word, sorted, one per login
  grep -o "^[0-9:]*  $1 .*SessionID=\"[^\"]*\"" | grep -o 'SessionID="[^"]*"' | sed 's/SessionID="\(.*\)"/\1/' | sort
}

# ---------------------------------------------------------------- expected values
# The scripted sessions of the RADIUS terminal as scripts/demo drives them:
# session id, user, port, the bytes in and out of its last packet, and the
# transaclog kind of its end: alice's first is disconnected when her second
# comes (she may hold one: kind 8, too many sessions of the user name), bob
# stops (3, normal end), the others are on line until the demo stops (15,
# terminal lost). A session on line at a restart ends once more there (15).
radsessions() {
  cat <<'LIST'
demo-alice-1 alice 1 420000 88000 8
demo-bob-1 bob 2 2400000 310000 3
demo-squat-1 nobody-here 3 0 0 15
demo-alice-2 alice 4 0 0 15
demo-mallory-1 mallory 5 0 0 15
demo-dave-1 dave 6 50000 10000 15
LIST
}
jlines() { grep -c -- "$1" <<<"$alljournal"; }
restarts_of() { grep -cx -- "$1" <<<"$restarted"; }

check_journal() {
  local id user port in out kind times
  while read -r id user port in out kind; do
    times=$((1 + $(restarts_of "$id")))
    check "$id logs in $times time(s)" same "$(freshlogins <<<"$alljournal" | grep -cx -- "$id")" "$times"
    check "$id logs out $times time(s)" same "$(jlines "Logout .*SessionID=\"$id\"")" "$times"
  done < <(radsessions)
  check "a session logs in again without logging out only when a squatter's contract is found" \
    test -z "$(relogins <<<"$alljournal" | grep -v '^Squatter User$')"
  local simin simout starts bad
  simin=$(grep 'NAS:127.0.0.4 ' <<<"$alljournal" | freshlogins | sort)
  simout=$(grep 'NAS:127.0.0.4 ' <<<"$alljournal" | sessionids Logout)
  check "the simulated terminal's sessions log in" test -n "$simin"
  check "... and each logs out as often as it logged in" same "$simin" "$simout"
  # The Starts the simulator sent, as the accounting server recorded them:
  # each ends in one logout (one more for each restart it was on line at).
  starts=$(grep -l 'Acct-Status-Type = Start' "$base"/radius/127.0.0.4/* 2>/dev/null | xargs -r -n1 basename)
  # The simulator starts sessions only when the hour's share asks for more
  # than it has on line (a tuning with a positive variation): in the night's
  # low hours it only ends them.
  local added
  added=$(cat "$base"/data/kesent-127.0.0.4-*.jrl 2>/dev/null | grep -c "variation='0*[1-9]" || true)
  [ "$added" -eq 0 ] || check "the simulator sent Starts ($(grep -c . <<<"$starts"))" test -n "$starts"
  bad=$(for id in $starts; do
    [ "$(grep -cx -- "$id" <<<"$simout")" -eq "$((1 + $(restarts_of "$id")))" ] || echo "$id"
  done)
  check "... each ended in one logout${bad:+ (not: $bad)}" test -z "$bad"
  # The unknown user is a squatter at its first login; the contract that the
  # squatter script makes for it is found at a minute tick (a second Login
  # line, as User) or at the login after a restart; until the action
  # processor (held back on a busy machine) has made it, a login after a
  # restart is a squatter's again.
  local kinds
  kinds=$(grep -o 'Login *[A-Za-z]*:"nobody-here"' <<<"$alljournal" | sed 's/Login *\([A-Za-z]*\):.*/\1/')
  check "the unknown user is a squatter until its contract is found ($(echo $kinds))" \
    test "$(head -n1 <<<"$kinds")" = Squatter -a -z "$(sed -n '/^User$/,$p' <<<"$kinds" | grep -x Squatter)"
  check "alice's first session is disconnected for her limit" \
    grep -q 'Disconnect *User:"alice", SessionID="demo-alice-1"' <<<"$alljournal"
  grep -A1 'Disconnect *User:"alice", SessionID="demo-alice-1"' <<<"$alljournal" | grep -q "condition=max_usr_on_this_ID"
  check "... with the condition of the limit" test $? -eq 0
  check "... and the terminal acknowledged it" \
    grep -q "Disconnect report uniqid=<alice,demo-alice-1> condition (Done via a radius packet)" <<<"$agentjournal"
  check "no packet of the simulated terminals names an attribute the dictionary lacks" \
    test -z "$(grep 'missing alltogether from the radius dictionary' <<<"$programlog")"
}

# The disconnects the journal shows, per user, against table disconnect and
# the notices the mail script was handed (one per disconnect, up to three a
# day). A request is journaled "Disconnect", or "Forced Logout" when the
# session is ended without waiting for the terminal; both are counted.
# Who is disconnected besides alice depends on which simulated users the run
# brought on line.
discoline='\(Disconnect\|Forced Logout\) *User:'
check_disconnects() {
  local user shown counted mails users
  users=$( (grep -o "$discoline\"[^\"]*\"" <<<"$alljournal" | sed 's/.*:"\(.*\)"/\1/'
    query "SELECT userid FROM disconnect") | sort -u)
  check "alice is among the disconnected" grep -qx alice <<<"$users"
  for user in $users; do
    shown=$(grep -c "$discoline\"$user\"" <<<"$alljournal")
    counted=$(query "SELECT nocnts + nocpts + notpaid + notime + mxid + mxcnts + contention + manual + mxsession + mxbdw
                     + webnoleft + termlost + accdeny + shouldbeout + mxsquatter + unknown
                     FROM disconnect WHERE userid = '$user'")
    check "$user's disconnects are counted ($shown in the journal, ${counted:-none} in disconnect)" same "$counted" "$shown"
    mails=$(awk -v u="$user" '$4 == "disconnect_notice" && $5 == u' "$base/log/mail-requests" 2>/dev/null | grep -c .)
    check "... each sent the mail script a notice ($mails)" same "$mails" "$((shown < 3 ? shown : 3))"
  done
  # Every squatter's login alerts the account manager, once.
  local logins alerts
  logins=$(grep -o 'Login *Squatter:"[^"]*"' <<<"$alljournal" | sed 's/.*:"\(.*\)"/\1/' | sort)
  alerts=$(awk '$4 == "squatter_alert" { print $5 }' "$base/log/mail-requests" 2>/dev/null | sort)
  check "each squatter's login sent the mail script one alert ($(grep -c . <<<"$alerts"))" same "$alerts" "$logins"
  check "the mail requests and the journals are their owner's and group's alone" \
    test -z "$(find "$base/log/mail-requests" "$base"/data/*.jrl -perm /o=rwx 2>/dev/null)"
}

# transaclog against the drive and the catalogue.
check_rows() {
  local id user port in out kind times rows finals
  while read -r id user port in out kind; do
    times=$((1 + $(restarts_of "$id")))
    rows="FROM transaclog WHERE termname = '127.0.0.21' AND port = $port"
    check "$id: its rows carry the bytes of its last packet, once ($in/$out)" \
      same "$(query "SELECT CONCAT(COALESCE(SUM(bytesin), 0), '/', COALESCE(SUM(bytesout), 0)) $rows")" "$in/$out"
    finals=$(query "SELECT trtype $rows AND trtype NOT IN (0, 2) ORDER BY stop, trtype")
    check "$id: one final row per logout" same "$(grep -c . <<<"$finals")" "$times"
    [ "$times" -gt 1 ] || check "$id: ends with kind $kind" endkind "$finals" "$kind"
    [ "$times" -eq 1 ] || check "$id: ended as terminal lost at the restart" same "$(head -n1 <<<"$finals")" 15
    check "$id: its rows never cover a second twice" rowsapart "$rows"
  done < <(radsessions)
  local simfinals simlogouts
  simfinals=$(query "SELECT COUNT(*) FROM transaclog WHERE termname = '127.0.0.4' AND trtype NOT IN (0, 2)")
  simlogouts=$(grep -c 'Logout .*NAS:127.0.0.4 ' <<<"$alljournal")
  check "the simulated terminal: one final row per logout ($simfinals rows, $simlogouts logouts)" same "$simfinals" "$simlogouts"
  # After a restart the new agent's simulator brings a new population on line
  # on the same ports, while the old one's sessions come back from their
  # files until they fall silent: two sessions on a port then.
  [ -n "$hupped$enginekilled" ] || check "... its rows never cover a second of a port twice" \
    rowsapart "FROM transaclog WHERE termname = '127.0.0.4'"
  check "nobody is on line after the stop" test "$(query "SELECT COUNT(*) FROM useronline")" -eq 0
}
# The kind of a session's last row. A disconnect decided by a run that was
# then killed is not known to the next run: the session's stop, which came
# while no engine ran, ends it as a normal logout (3).
endkind() { # found, wanted
  [ "$1" = "$2" ] || { [ -n "$enginekilled" ] && [ "$2" = 8 ] && [ "$1" = 3 ]; }
}
# The rows selected, by port and start: each starts where the one before ended or later.
rowsapart() {
  query "SELECT port, $(epoch start), $(epoch stop) $1 AND trtype <> 0 ORDER BY port, start, stop" |
    awk -F'\t' '$1 == port && $2 < stop { bad = 1 } { port = $1; stop = $3 } END { exit bad }'
}

# Conservation, on the catalogue of sql/demo.sql: every row of a counter lies
# in one of the counter's time frames and has its coefficient, and each
# counter lost exactly what its rows charged (duration times coefficient).
check_counters() {
  local rows bad
  rows=$(query "SELECT t.itemname, $(epoch t.start), $(epoch t.stop), t.coef FROM transaclog t JOIN cptinfo c
                ON c.numcnt = t.numcnt AND c.cptname = t.itemname WHERE t.trtype <> 0")
  check "counters were charged" test -n "$rows"
  bad=$(while IFS=$'\t' read -r item start stop coef; do
    [ -n "$item" ] || continue
    framecoef "$item" "$start" "$stop" "$coef" ||
      echo "$item $(date -d "@$start" +%T)-$(date -d "@$stop" +%T): $coef"
  done <<<"$rows")
  check "each charged row has its time frame's coefficient${bad:+ ($bad)}" test -z "$bad"
  local numcnt ordernum cptname lost charged
  while IFS=$'\t' read -r numcnt ordernum cptname lost; do
    charged=$(query "SELECT COALESCE(SUM(FLOOR($seconds * coef)), 0) FROM transaclog
                     WHERE numcnt = $numcnt AND itemname = '$cptname' AND trtype <> 0")
    check "contract $numcnt, $cptname: the counter lost what its rows charged ($lost s lost, $charged s charged)" \
      same "$lost" "${charged%.*}"
  done < <(query "SELECT numcnt, ordernum, cptname, presetvalue - available FROM cptinfo
                  WHERE numcnt IN (SELECT numcnt FROM transaclog WHERE trtype <> 0) ORDER BY numcnt, ordernum")
}
# framecoef counter start stop coef: true when the counter's first frame that
# holds the local time of day of start also holds the last second before stop
# (a row of the day's last seconds may end at midnight) and has that
# coefficient. A frame's end is a minute: it holds that minute's 59 seconds.
framecoef() {
  local start=${2%.*} stop=${3%.*} from last # MariaDB's instants may carry a fraction
  from=$(date -d "@$start" +%T)
  last=$(date -d "@$((stop > start ? stop - 1 : start))" +%T)
  query "SELECT timestart, timeend, coef FROM timeframes WHERE cptname = '$1' ORDER BY timestart" |
    awk -F'\t' -v from="$from" -v last="$last" -v coef="$4" '
      function sec(t, p) { split(t, p, ":"); return p[1] * 3600 + p[2] * 60 + p[3] }
      !found && sec($1) <= sec(from) && sec(from) <= sec($2) + 59 {
        found = 1; ok = sec(last) >= sec(from) && sec(last) <= sec($2) + 59 && $3 + 0 == coef + 0 }
      END { exit !(found && ok) }'
}

road_report() {
  if [ "$fails" -ne 0 ]; then
    echo "---- demo output"
    tail -n 40 "$prefix/demo.out"
  fi
  echo "$fails failed"
  [ "$fails" -eq 0 ]
}

# ---------------------------------------------------------------- the action processor killed
# The action processor is held (SIGSTOP) from its start until the squatter's
# alert and a disconnect notice of alice are queued for it, then killed
# (SIGKILL): roviri starts a new one, which takes what was addressed to the
# old one; then the SIGHUP restart (fault_restart) stops it in order and the
# next run starts another.
actkilled=""
processorpid() { # the running action processor of this prefix, or nothing
  ps -eo pid=,stat=,args= | awk -v p="$base/bin/ksaction" '$3 == p && $2 !~ /^Z/ { print $1; exit }' | grep .
}
fault_actkill() {
  waitfor 120 processorpid || { check "the action processor runs" false; return; }
  local pid
  pid=$(processorpid)
  kill -STOP "$pid"
  waitfor 120 inlog "$journal" 'Login *Squatter:"nobody-here"'
  waitfor 120 inlog "$journal" 'Disconnect *User:"alice"'
  waitfor 30 actqueued # the notice reaches acttable at the engine's next pass
  check "the action processor is held until the squatter's alert and alice's notice are queued" actqueued
  kill -KILL "$pid"
  actkilled=$pid
  waitfor 60 inlog "$base/data/roviri.out" "ksaction pid '$pid' ended, starting a new one"
  check "roviri started a new action processor after the kill of $pid" \
    inlog "$base/data/roviri.out" "ksaction pid '$pid' ended, starting a new one"
  fault_restart
}
queued() { # kind user: a mail request of that kind about the user waits in acttable
  [ "$(query "SELECT COUNT(*) FROM acttable WHERE msg LIKE 'P-mail acctmng % $1 $2 %'")" -ge 1 ] 2>/dev/null
}
actqueued() {
  inlog "$journal" 'Disconnect *User:"alice"' && queued squatter_alert nobody-here && queued disconnect_notice alice
}
check_actkill() {
  [ -n "$actkilled" ] || return
  check "no stop took the action processor for one roviri did not start" \
    test -z "$(grep 'not started by roviri' "$base/data/roviri.out")"
  check "no stop had to kill the action processor" test -z "$(grep 'not confirmed killed' "$base/data/roviri.out")"
  # Each notice reaching the mail script once is check_disconnects' (the
  # disconnects and the squatters' logins against the mail script's lines).
  local squatters made user
  squatters=$(grep -o 'Login *Squatter:"[^"]*"' <<<"$alljournal" | sed 's/.*:"\(.*\)"/\1/' | sort -u)
  for user in $squatters; do
    # A subscriber known before the run (one without a payer logs in as a
    # squatter too) keeps the account it has.
    [ "$(query "SELECT COUNT(*) FROM userreg WHERE userid = '$user' AND username <> 'Squatter'")" = 0 ] || continue
    made=$(query "SELECT COUNT(*) FROM userreg WHERE userid = '$user' AND username = 'Squatter'")
    check "the squatter $user got its account ($made)" same "$made" 1
  done
  check "acttable is empty after the stop ($(query "SELECT destin, action, msg FROM acttable" | head -n 5))" \
    same "$(query "SELECT COUNT(*) FROM acttable")" 0
}

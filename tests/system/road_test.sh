#!/usr/bin/env bash
# The whole road on a private prefix: scripts/demo with the programs of this
# build (FreeRADIUS, roviri with ksmaster, ksaction and the agents, the
# scripted radclient sessions of the RADIUS terminal), under the faults named
# on the command line, then the journals, the mail script's requests and the
# data base checked against what the sessions drove (roadlib.sh):
# - every session logs in and out once, once more for each restart it was
#   on line at; the simulated terminal's sessions log out as often as in;
# - alice's second session trips her limit of one: the first is disconnected
#   through a Disconnect-Request the coa listener acknowledges, each
#   disconnect counted in table disconnect and handed to the mail script as a
#   notice; the unknown user is a squatter;
# - each session's rows carry the bytes of its last packet once, never cover
#   a second twice, and end with the kind of how it ended;
# - conservation: every counter lost what its transaction rows charged, each
#   row with the coefficient of its time frame in the demonstration catalogue.
# Faults:
#   files    malformed accounting files and call-file lines, logged and skipped;
#   radius   FreeRADIUS stopped while a disconnect is under way, forged answers
#            sent to the agents' ports, FreeRADIUS started again;
#   dbrestart  the data-base server stopped and started again (PostgreSQL);
#   dbkill   the data-base server SIGKILLed and away for 90 s, then started
#            again: nothing lost or doubled, no terminal declared lost;
#   restart  SIGHUP to roviri once bob has logged out;
#   radiusdown  FreeRADIUS stopped for two minutes while radclient retries
#            bob's requests (a session stopping, one starting and stopping in
#            the outage), then a stop written before its start: each session
#            logs in and out once, carries its stop's bytes once and is
#            charged the seconds its records give, within 5 s;
#   agentkill  the RADIUS terminal's agent killed once the scripted sessions'
#            last packets are in: roviri declares the terminal lost after 12 s
#            of silence and starts the agent again, or, where the demo starts
#            the agents, the demo does and the new agent's hello ends the
#            terminal; the demo stopped once its sessions are back;
#   actkill  the action processor held from its start and SIGKILLed once the
#            squatter's alert and alice's notice are queued for it, then the
#            SIGHUP restart: every notice reaches the mail script once, the
#            squatter gets its account, acttable is empty after the stop;
#   enginekill  roviri SIGKILLed once bob's update is in and started again
#            30 s later while bob stops and dave starts: every session is
#            charged the seconds it was on line, from its Start to its Stop.
#
#   road_test.sh SOURCE BUILD postgres|mysql [files] [radius] [dbrestart] [dbkill] [restart] [radiusdown] [agentkill] [actkill] [enginekill]
set -uo pipefail
. "$(dirname "$0")/roadlib.sh"
road_setup "$1" "$2" "$3"
shift 3
faults=" $* "
# The agent's kill runs on the machine's load, roviri's load watch included
# (alone: label loadwatch); the other runs on a load of their own.
[[ $faults == *" agentkill "* ]] && ownload=""

# The agents' own messages, which the checks of bad files and forged answers
# read, are in data/ when the demo starts the agents (roviri's agents log to
# syslog). The agent's kill comes last and takes as long as the machine makes
# it: it stops the demo itself (as Ctrl-C would) once the sessions are back.
options=()
[[ $faults == *" files "* || $faults == *" radius "* || $faults == *" enginekill "* ]] && options+=(--byhand)
if [[ $faults == *" agentkill "* ]]; then
  options+=(--duration 400 --missing 12)
elif [[ $faults == *" enginekill "* ]]; then
  options+=(--duration 150 --respawn 30)
elif [[ $faults == *" dbkill "* ]]; then # the outage lasts longer than a terminal may be silent
  options+=(--duration 200 --missing 30)
elif [[ $faults == *" radiusdown "* ]]; then
  options+=(--duration 600) # stopped by the fault once its sessions are out
else
  options+=(--duration 75)
fi
# The processor's kill comes before the restart: the sessions need the time to come back.
[[ $faults == *" actkill "* ]] && options+=(--duration 150)
road_start "${options[@]}"
[[ $faults == *" files "* ]] && fault_files
[[ $faults == *" radius "* ]] && fault_radius
[[ $faults == *" dbrestart "* ]] && fault_dbrestart
[[ $faults == *" dbkill "* ]] && fault_dbkill
[[ $faults == *" restart "* ]] && fault_restart
[[ $faults == *" radiusdown "* ]] && fault_radiusdown
[[ $faults == *" actkill "* ]] && fault_actkill
[[ $faults == *" agentkill "* ]] && fault_agentkill
[[ $faults == *" enginekill "* ]] && fault_enginekill
road_stopped

check_journal
[[ $faults == *" files "* ]] && check_files
[[ $faults == *" radius "* ]] && check_radius
[[ $faults == *" dbrestart "* ]] && check_dbrestart
[[ $faults == *" dbkill "* ]] && check_dbkill
[[ $faults == *" agentkill "* ]] && check_agentkill
road_db
[[ $faults == *" actkill "* ]] && check_actkill
[[ $faults == *" enginekill "* ]] && check_enginekill
check_disconnects
check_rows
check_counters
[[ $faults == *" files "* ]] && check_files_db
[[ $faults == *" radiusdown "* ]] && check_radiusdown
road_report

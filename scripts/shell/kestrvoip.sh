#!/bin/sh
# Stand-in for the site's VOIP script, installed as shell/kestrvoip.sh (or
# conf/shell/kestrvoip.sh) under the base directory:
#   kestrvoip.sh START_NOC|STOP_OPL|STOP_NOC user-name session-id
# The action processor runs it without a shell, one argument a word, and does
# not read its exit status. A site replaces it with the script that acts on
# its VOIP platform; this one only records the request in the system log.
case "$1" in
START_NOC | STOP_OPL | STOP_NOC) ;;
*)
  logger -t kestrvoip -- "unknown action '$1'"
  exit 1
  ;;
esac
if [ $# -lt 3 ]; then
  logger -t kestrvoip -- "$1: user name or session id missing"
  exit 1
fi
logger -t kestrvoip -- "$1 user=$2 session=$3"

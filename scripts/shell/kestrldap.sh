#!/bin/sh
# Stand-in for the site's banishment script, installed as shell/kestrldap.sh
# (or conf/shell/kestrldap.sh) under the base directory:
#   kestrldap.sh STOP user-name session-id
# The action processor runs it without a shell, one argument a word, for a
# user whose access was denied, and does not read its exit status. A site
# replaces it with the script that bars the user (a directory entry, a
# firewall rule); this one only records the request in the system log.
if [ "$1" != STOP ]; then
  logger -t kestrldap -- "unknown action '$1'"
  exit 1
fi
if [ $# -lt 2 ]; then
  logger -t kestrldap -- "STOP: user name missing"
  exit 1
fi
logger -t kestrldap -- "STOP user=$2 session=$3"

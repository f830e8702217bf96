#!/bin/sh
# Stand-in for the site's squatter contract script, installed as
# shell/getcontract.sh (or conf/shell/getcontract.sh) under the base
# directory. The action processor runs it without arguments and without a
# shell when a user without contract first connects, and reads one line:
#   product reseller months grace-weeks unused activation-mode
# from which it creates the user's account and first contract. A site
# replaces it with the script that chooses the offer; this one records the
# request in the system log and offers the demonstration product Net50 for a
# month, with a week of grace, dated from its start.
logger -t getcontract -- "squatter contract asked, arguments: $*"
echo "Net50 kestrol 1 1 0 D"

#!/bin/sh
# Stand-in for the site's mail script, installed as shell/kestract.sh (or
# conf/shell/kestract.sh) under the base directory. The action processor runs
# it without a shell and writes a batch of mail request lines on its standard
# input, one request a line:
#   channel manager language template arguments...
# each word masked so that it holds no white space (a blank is %20, '&' %=,
# '+' %-, '%' %25, any other control character % and two hex digits: see
# "The words of the channels" in actions/README.md for the unmasking)
# and does not read its exit status. A site replaces it with the script that
# fills its templates and sends or prints the notices; this one records each
# line it gets, with its arguments, in the system log, and also appends it to
# the file KESTROL_MAIL_LOG names when that is set (scripts/demo sets it).
# The requests name subscribers and their addresses: the file is its owner's
# and group's alone.
umask 027
logger -t kestract -- "batch of $$, arguments: $*"
while IFS= read -r line; do
  logger -t kestract -- "mail request: $line"
  [ -z "${KESTROL_MAIL_LOG:-}" ] || printf '%s\n' "$line" >>"$KESTROL_MAIL_LOG"
done

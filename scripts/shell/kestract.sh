#!/bin/sh
# Stand-in for the site's mail script, installed as shell/kestract.sh (or
# conf/shell/kestract.sh) under the base directory. The action processor runs
# it without a shell and writes a batch of mail request lines on its standard
# input, one request a line:
#   channel manager language template arguments...
# and does not read its exit status. A site replaces it with the script that
# fills its templates and sends or prints the notices; this one records each
# line it gets, with its arguments, in the system log.
logger -t kestract -- "batch of $$, arguments: $*"
while IFS= read -r line; do
  logger -t kestract -- "mail request: $line"
done
